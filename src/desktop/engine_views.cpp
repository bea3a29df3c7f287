// The views over a running connection: node probes and switching, and the
// controller's proxies, connections and rules passed through.

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "desktop/engine.h"

namespace pellora::desktop {
namespace {

constexpr int kParallelProbes = 4;

}  // namespace

void to_json(json::Value& out, const ConnsSnapshot& snapshot) {
  out = json::Value::object();
  out["conns"] = snapshot.Conns;
  out["upload"] = snapshot.Upload;
  out["download"] = snapshot.Download;
}

void Engine::ProbeNodes(const Context& ctx) {
  std::shared_ptr<const cores::Controller> controller;
  std::vector<NodeStatus> nodes;
  {
    std::lock_guard lock(mu_);
    controller = controller_;
    nodes = nodes_;
  }
  if (!controller) return;
  std::mutex slotsMu;
  std::condition_variable_any slotFreed;
  int busy = 0;
  std::vector<std::thread> probes;
  for (const auto& node : nodes) {
    {
      std::unique_lock slots(slotsMu);
      if (!ctx.Wait(slots, slotFreed, [&] { return busy < kParallelProbes; })) break;
      ++busy;
    }
    probes.emplace_back([&, id = node.ID] {
      applyProbe(controller, id, controller->Delay(ctx, id));
      std::lock_guard slots(slotsMu);
      --busy;
      slotFreed.notify_all();
    });
  }
  for (auto& probe : probes) probe.join();
}

// A result counts only for the connection it was asked of: the probe holds
// that connection's controller, so the comparison cannot be fooled by a new
// controller at a reused address.
void Engine::applyProbe(const std::shared_ptr<const cores::Controller>& asked, const std::string& id,
                        const Result<int>& delay) {
  std::lock_guard lock(mu_);
  if (controller_ != asked) return;
  for (auto& node : nodes_) {
    if (node.ID != id) continue;
    node.OK = delay.has_value();
    node.Ping = delay.value_or(0);
  }
  publishInfoLocked();
}

Result<> Engine::SelectCountry(const Context& ctx, const std::string& id) {
  std::lock_guard lock(mu_);
  if (!controller_ || freeProfile_) return Fail("country selection unavailable");
  auto node = std::find_if(nodes_.begin(), nodes_.end(), [&](const NodeStatus& n) { return n.ID == id && n.OK; });
  if (node == nodes_.end()) return Fail("node not reachable");
  if (auto selected = controller_->Select(ctx, id); !selected) return selected;
  country_ = node->Country;
  publishInfoLocked();
  return {};
}

Result<> Engine::SelectProxy(const Context& ctx, const std::string& name) {
  std::lock_guard lock(mu_);
  if (!controller_ || freeProfile_) return Fail("proxy selection unavailable");
  return controller_->Select(ctx, name);
}

Result<std::vector<cores::ProxyInfo>> Engine::Proxies(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (!controller_) return Fail(kCoreStopped);
  return controller_->Proxies(ctx);
}

Result<ConnsSnapshot> Engine::Conns(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (!controller_) return Fail(kCoreStopped);
  auto list = controller_->Connections(ctx);
  if (!list) return Fail(list.error());
  return ConnsSnapshot{std::move(list->Connections), list->UploadTotal, list->DownloadTotal};
}

Result<> Engine::CloseConn(const Context& ctx, const std::string& id) {
  std::lock_guard lock(mu_);
  if (!controller_) return Fail(kCoreStopped);
  return controller_->CloseConnection(ctx, id);
}

Result<std::vector<std::string>> Engine::Rules(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (!controller_) return Fail(kCoreStopped);
  return controller_->Rules(ctx);
}

int64_t Engine::MixedListenerPort() {
  std::lock_guard lock(mu_);
  return controller_ ? mixedPort_ : 0;
}

}  // namespace pellora::desktop
