#include "net/context_watch.h"

#include <boost/asio/post.hpp>

namespace pellora::net {

ContextWatch::ContextWatch(asio::any_io_executor executor, const Context& ctx, std::function<void()> on_end)
    : state_(std::make_shared<State>()) {
  state_->on_end = std::move(on_end);
  auto end = [state = state_] {
    if (!state->armed) return;
    state->armed = false;
    state->on_end();
  };
  if (auto remaining = ctx.Remaining()) deadline_.emplace(executor, *remaining, end);
  // Cancellation comes on the cancelling thread (at once, if the context has
  // ended already); the action runs on the executor.
  on_cancel_.emplace(ctx.StopToken(), [executor, end] { asio::post(executor, end); });
}

void ContextWatch::Disarm() {
  state_->armed = false;
  on_cancel_.reset();
  if (deadline_) deadline_->Disarm();
}

}  // namespace pellora::net
