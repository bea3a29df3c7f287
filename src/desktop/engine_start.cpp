// Start: from a server assignment to a proven tunnel.
//
//   running check -> verify core -> TUN preconditions (which come first when
//   both fail) -> runtime folder -> job
//   -> ports, secret -> [AWG worker] -> config.json -> log rotation -> core
//   -> controller ready (core's own listeners) -> [TUN adapter] -> HTTPS
//   through the mixed port -> [proxy mode: record, guardian, system proxy]
//   -> publish
//
// Every failure after the job exists goes through stopLocked.

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/durable_file.h"
#include "base/token.h"
#include "desktop/connectivity_check.h"
#include "desktop/core_file.h"
#include "desktop/engine.h"
#include "desktop/proxy_recovery.h"
#include "desktop/runtime_dir.h"
#include "desktop/tun_rights.h"
#include "desktop/tun_routes.h"
#include "winhost/adapters.h"
#include "winhost/private_state.h"
#include "winhost/processes.h"

namespace pellora::desktop {
namespace {

using namespace std::chrono_literals;

constexpr int kOtherVPNRetries = 16;
constexpr auto kOtherVPNPause = 300ms;
constexpr int kControllerAttempts = 60;
constexpr auto kControllerPause = 150ms;
constexpr auto kListenerPoll = 5ms;
constexpr auto kTunAdapterWait = 60 * 200ms;
constexpr std::size_t kMaxForeignNames = 8;

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

}  // namespace

Result<> Engine::Start(const Context& ctx, const platform::Pick& pick) {
  std::lock_guard lock(mu_);
  if (job_) return Fail(kEngineAlreadyRunning);
  // One read: a save of the preferences during this start changes nothing in it.
  const auto settings = routing_.Load();
  // Read once for both: the TUN rights are the verified file's. A failed
  // check is reported after the TUN preconditions.
  auto core = verify(setup_.Root / kCoreFile, setup_.CoreSHA256);
  if (settings->TUN) {
    if (auto ready = tunPreconditionsLocked(core); !ready) return ready;
  }
  if (!core) return Fail(core.error());
  step(StartStep::kVerified);

  auto dir = NewRuntimeDir(setup_.Dir);
  if (!dir) return Fail(dir.error());
  runtimeDir_ = *dir;
  auto job = winhost::NewJob();
  if (!job) {
    (void)stopLocked();  // removes the runtime folder; nothing else exists yet
    return Fail(job.error());
  }
  job_ = std::move(*job);
  if (auto launched = launchLocked(ctx, pick, *settings, *core); !launched) {
    (void)stopLocked();
    return launched;
  }
  return {};
}

Result<> Engine::tunPreconditionsLocked(const Result<winhost::ProgramFile>& core) {
  if (!HoldsTunRights(core)) return Fail("TUN requires administrator");
  auto killed = winhost::KillForeignCores(setup_.Root.string());
  if (!killed.empty()) {
    foreignKilled_.store(static_cast<int32_t>(std::min(killed.size(), kMaxForeignNames)));
    foreignNames_.Store(Join(killed));
  }
  auto active = winhost::OtherVPNActive();
  for (int retry = 0; retry < kOtherVPNRetries && active && *active; ++retry) {
    std::this_thread::sleep_for(kOtherVPNPause);
    active = winhost::OtherVPNActive();
  }
  if (!active || *active) return Fail("another VPN is active");
  return {};
}

Result<> Engine::launchLocked(const Context& ctx, const platform::Pick& pick, const RoutingSettings& settings,
                              const winhost::ProgramFile& core) {
  cores::RuntimeOptions options = RoutingOptions(settings);
  Ports ports;
  auto mixed = freePort();
  if (!mixed) return Fail(mixed.error());
  ports.mixed = *mixed;
  auto controller = freePort({ports.mixed});
  if (!controller) return Fail(controller.error());
  ports.controller = *controller;
  options.MixedPort = ports.mixed;
  options.ControllerPort = ports.controller;
  options.Secret = Token();
  options.Adapter = kAdapterName;
  if (pick.Protocol == platform::kProtocolAmneziaWG) {
    if (auto worker = startWorkerLocked(ctx, pick, options); !worker) return worker;
  }

  auto config = cores::RuntimeConfig(ctx, pick, options);
  if (!config) return Fail(config.error());
  const auto configPath = runtimeDir_ / "config.json";
  if (!ReplaceFileDurably(configPath, *config)) return Fail("private config write failed");
  // The kernel's TUN device stands in for the Wintun library: nothing to stage.
  if (settings.TUN && !winhost::TunDeviceAvailable()) return Fail("Wintun missing");
  if (settings.TUN) {
    if (auto marked = MarkTunRoutes(setup_.Dir); !marked) return marked;
  }

  rotateCoreLogLocked();
  auto pid = spawn(core, {"-d", runtimeDir_.string(), "-f", configPath.string()});
  if (!pid) return Fail(pid.error());
  corePid_ = *pid;
  step(StartStep::kSpawned);

  controller_ = std::make_shared<const cores::Controller>(*cores::NewController(ports.controller, options.Secret));
  if (auto ready = awaitControllerLocked(ctx, ports); !ready) return ready;
  step(StartStep::kControllerReady);
  if (settings.TUN) {
    if (auto adapter = awaitTunAdapterLocked(ctx); !adapter) return adapter;
  }
  if (auto checked = CheckConnectivity(ctx, ports.mixed, *controller_); !checked) return checked;
  step(StartStep::kConnectivityChecked);
  if (!settings.TUN) {
    if (auto applied = applySystemProxyLocked(ports); !applied) return applied;
    step(StartStep::kProxyApplied);
  }
  publishStartLocked(pick, ports.mixed);
  return {};
}

winhost::ListenerOwner Engine::coreListenersLocked(Ports ports) const {
  const uint16_t both[] = {ports.mixed, ports.controller};
  return winhost::LoopbackListenerOwner(both, corePid_);
}

// The secret goes only to a controller port that the launched core itself
// listens on: a process that took a port first is refused, not asked.
Result<> Engine::awaitControllerLocked(const Context& ctx, Ports ports) {
  for (int attempt = 0; attempt < kControllerAttempts; ++attempt) {
    auto owner = coreListenersLocked(ports);
    if (owner == winhost::ListenerOwner::kOther) return Fail(kCoreReadinessFailed);
    if (owner == winhost::ListenerOwner::kProcess && controller_->Traffic(ctx)) return {};
    // The pause ends early once the core's listeners appear.
    const auto pauseEnd = std::chrono::steady_clock::now() + kControllerPause;
    while (std::chrono::steady_clock::now() < pauseEnd) {
      if (auto slept = ctx.Sleep(kListenerPoll); !slept) return slept;
      if (owner == winhost::ListenerOwner::kNone && coreListenersLocked(ports) != winhost::ListenerOwner::kNone) break;
    }
  }
  return Fail(kCoreReadinessFailed);
}

Result<> Engine::awaitTunAdapterLocked(const Context& ctx) {
  if (coreOut_ && coreOut_->WaitForMarker(ctx, kTunAdapterWait)) return {};
  if (auto ended = ctx.Err()) return Fail(*ended);
  return Fail("TUN adapter failed to start");
}

// The record is on disk before the guardian starts, and both exist before
// the system proxy changes.
Result<> Engine::applySystemProxyLocked(Ports ports) {
  if (coreListenersLocked(ports) != winhost::ListenerOwner::kProcess) return Fail(kCoreReadinessFailed);
  auto current = winhost::QueryProxy();
  previous_ = current.value_or(winhost::ProxyState{});
  if (!current) return Fail(current.error());
  applied_ = {winhost::kProxyTypeDirect | winhost::kProxyTypeProxy, "127.0.0.1:" + std::to_string(ports.mixed),
              "<local>", ""};
  if (auto saved = winhost::SavePrivate(setup_.Dir / kProxyRecoveryFile, ProxyRecovery{previous_, applied_}); !saved) {
    return saved;
  }
  // Detached: it outlives this program and is never waited for.
  if (setup_.Self.empty() ||
      !winhost::Launch({.Path = setup_.Self.string(),
                        .Args = {std::string(kProxyWatchFlag), std::to_string(winhost::OwnProcessId())},
                        .Life = winhost::ChildLife::kDetached})) {
    return Fail("proxy recovery guardian failed");
  }
  proxyOwned_ = true;
  return winhost::SetProxy(applied_);
}

void Engine::publishStartLocked(const platform::Pick& pick, uint16_t mixedPort) {
  nodes_.clear();
  for (const auto& node : pick.Nodes) nodes_.push_back({node.ID, node.Country, 0, node.ID == pick.ID});
  service_ = pick.Service;
  mixedPort_ = mixedPort;
  country_ = pick.Country;
  freeProfile_ = pick.Protocol == platform::kProtocolAmneziaWG;
  publishInfoLocked();
  recordProfileLocked();
}

}  // namespace pellora::desktop
