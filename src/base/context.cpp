#include "base/context.h"

#include <functional>
#include <thread>

namespace pellora {

struct Context::Node {
  std::stop_source source;
  std::optional<Clock::time_point> deadline;
  // Keeps the parent alive and forwards its cancellation to this node.
  std::shared_ptr<Node> parent;
  std::optional<std::stop_callback<std::function<void()>>> link;
};

Context Context::Background() {
  // The root cannot be cancelled: its stop source has no stop state.
  static const auto root = [] {
    auto node = std::make_shared<Node>();
    node->source = std::stop_source(std::nostopstate);
    return node;
  }();
  return Context(root);
}

Context Context::Derive(std::optional<Clock::time_point> deadline) const {
  auto child = std::make_shared<Node>();
  child->parent = node_;
  child->deadline = node_->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  auto* source = &child->source;
  child->link.emplace(node_->source.get_token(), [source] { source->request_stop(); });
  return Context(child);
}

void Context::Cancel() const { node_->source.request_stop(); }

std::optional<Context::Clock::time_point> Context::Deadline() const { return node_->deadline; }

std::optional<Error> Context::Err() const {
  if (node_->source.stop_requested()) return Error(kContextCanceled);
  if (node_->deadline && Clock::now() >= *node_->deadline) return Error(kContextDeadlineExceeded);
  return std::nullopt;
}

std::optional<Context::Clock::duration> Context::Remaining() const {
  if (!node_->deadline) return std::nullopt;
  return std::max(Clock::duration::zero(), *node_->deadline - Clock::now());
}

std::stop_token Context::StopToken() const { return node_->source.get_token(); }

Result<> Context::Sleep(Clock::duration d) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  auto until = Clock::now() + d;
  auto token = StopToken();
  auto deadline = Deadline();
  if (deadline && *deadline < until) until = *deadline;
  cv.wait_until(lock, token, until, [] { return false; });
  if (auto err = Err()) return Fail(*err);
  return {};
}

}  // namespace pellora
