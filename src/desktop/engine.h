#pragma once

// The tunnel engine: turns a server assignment into a running, proven
// tunnel (Start), supervises the processes of that connection and takes all
// of it down again (Stop), and offers the views of a running connection.
//
//   stopped --Start--> starting --proven--> connected --Stop--> stopped
//                         \--any failure: stopLocked--> stopped
//
// Locks: mu_ guards the fields marked so. Start holds it for its whole run
// (up to about a minute); Stop, Traffic and the views take it themselves.
// Info, ForeignKilled, ForeignKilledNames, Profiles, Routing and SetRouting
// never take it: they read values that are replaced as a whole (Snapshot,
// atomics, or a file replaced by rename). A TailWriter's own lock comes after mu_.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/snapshot.h"
#include "cores/controller.h"
#include "cores/runtime_config.h"
#include "desktop/connection_info.h"
#include "desktop/profiles.h"
#include "desktop/routing_settings.h"
#include "desktop/tail_writer.h"
#include "platform/contracts.h"
#include "winhost/job.h"
#include "winhost/loopback_listener.h"
#include "winhost/process_launch.h"
#include "winhost/program_file.h"
#include "winhost/system_proxy.h"

namespace pellora::desktop {

// The install root's files (Windows names carry ".exe").
inline constexpr const char* kCoreFile = "cores/mihomo";
inline constexpr const char* kWorkerFile = "pellora-awg";
inline constexpr const char* kAdapterName = "PelloraVPN";
inline constexpr const char* kTunReadyMarker = "Tun adapter listening";
inline constexpr const char* kCoreLastLog = "core-last.log";
inline constexpr const char* kCorePrevLog = "core-prev.log";
inline constexpr std::size_t kCoreLogLimit = 6000;

inline constexpr const char* kEngineAlreadyRunning = "engine already running";
inline constexpr const char* kCoreReadinessFailed = "core readiness failed";
inline constexpr const char* kCoreStopped = "core stopped";
inline constexpr const char* kCoreProcessesLinger = "core processes did not end";

// The moments of a start that an observer (the start benchmark, a progress
// display) is told about, in this order; kProxyApplied in proxy mode only.
enum class StartStep { kVerified, kSpawned, kControllerReady, kConnectivityChecked, kProxyApplied };

struct EngineSetup {
  std::filesystem::path Dir;   // the data folder
  std::filesystem::path Root;  // the install root: core and worker live here
  std::string CoreSHA256;      // the digest the core must have (the build pins it)
  std::filesystem::path Self;  // this program's executable, started as the proxy guardian
  RoutingSettings Routing;
  // Free loopback ports; empty means winhost::FreeLoopbackPort.
  std::function<Result<uint16_t>()> FreePort;
  // Told of each StartStep as it is passed; called under mu_.
  std::function<void(StartStep)> OnStep;
};

// The core's live connections and byte totals, for the page.
struct ConnsSnapshot {
  std::vector<cores::ConnInfo> Conns;  // "conns"
  uint64_t Upload = 0;                 // "upload"
  uint64_t Download = 0;               // "download"
};
void to_json(json::Value& out, const ConnsSnapshot& snapshot);

class Engine final : public platform::Engine {
 public:
  explicit Engine(EngineSetup setup);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Brings the tunnel up for `pick`; every failure after the runtime folder
  // exists is cleaned up by stopLocked before the error is returned.
  Result<> Start(const Context& ctx, const platform::Pick& pick) override;
  // stopLocked under mu_ (ctx plays no part).
  Result<> Stop(const Context& ctx) override;
  // The core's byte counters; "core stopped" without a running core.
  Result<platform::Traffic> Traffic(const Context& ctx) override;
  // The core's output: the live tail, or the last two logs from disk; at
  // most the final 6,000 bytes.
  std::string CoreLog();

  // The last published snapshot (all empty before the first success).
  desktop::Info Info() const;
  // Competing cores ended by the last TUN start that ended any (count at
  // most 8, names joined with ",").
  int32_t ForeignKilled() const;
  std::string ForeignKilledNames() const;
  std::vector<ProfileEntry> Profiles() const;

  // The routing settings; a start reads them once at its beginning.
  void SetRouting(RoutingSettings settings);
  RoutingSettings Routing() const;

  // Probes every node of the snapshot through the core, at most 4 at once;
  // results of an earlier connection are dropped.
  void ProbeNodes(const Context& ctx);
  // Switches the core to a reachable node and publishes its country.
  // Errors: "country selection unavailable", "node not reachable", the
  // controller's error.
  Result<> SelectCountry(const Context& ctx, const std::string& id);
  // Errors: "proxy selection unavailable", the controller's error.
  Result<> SelectProxy(const Context& ctx, const std::string& name);
  // Pass-through views: "core stopped" or the controller's error.
  Result<std::vector<cores::ProxyInfo>> Proxies(const Context& ctx);
  Result<ConnsSnapshot> Conns(const Context& ctx);
  Result<> CloseConn(const Context& ctx, const std::string& id);
  Result<std::vector<std::string>> Rules(const Context& ctx);
  // The mixed port of the running core; 0 without one.
  int64_t MixedListenerPort();
  std::vector<std::string> PlannedRules() const;

 private:
  struct Ports {
    uint16_t mixed = 0;
    uint16_t controller = 0;
  };

  // Start, after the job exists: steps that stopLocked cleans up after.
  Result<> launchLocked(const Context& ctx, const platform::Pick& pick, const RoutingSettings& settings,
                        const winhost::ProgramFile& core);
  Result<> tunPreconditionsLocked(const Result<winhost::ProgramFile>& core);
  Result<> startWorkerLocked(const Context& ctx, const platform::Pick& pick, cores::RuntimeOptions& options);
  Result<> awaitWorkerReady(const Context& ctx, winhost::PipeEnd output);
  void rotateCoreLogLocked();
  Result<uint32_t> spawn(const winhost::ProgramFile& program, const std::vector<std::string>& args);
  // Ends a child that could not join the job, and reaps it (bounded).
  static void discard(uint32_t pid);
  // Whether the core's listeners, and only the core's, are on both ports.
  winhost::ListenerOwner coreListenersLocked(Ports ports) const;
  Result<> awaitControllerLocked(const Context& ctx, Ports ports);
  Result<> awaitTunAdapterLocked(const Context& ctx);
  Result<> applySystemProxyLocked(Ports ports);
  void publishStartLocked(const platform::Pick& pick, uint16_t mixedPort);
  Result<> stopLocked();
  // A free loopback port, none of `taken`.
  Result<uint16_t> freePort(std::initializer_list<int> taken = {}) const;
  void step(StartStep passed) const;

  void publishInfoLocked();
  void recordProfileLocked();
  void applyProbe(const std::shared_ptr<const cores::Controller>& asked, const std::string& id,
                  const Result<int>& delay);

  const EngineSetup setup_;
  Snapshot<desktop::Info> published_;
  Snapshot<RoutingSettings> routing_;
  std::atomic<int32_t> foreignKilled_{0};
  Snapshot<std::string> foreignNames_;

  mutable std::mutex mu_;
  // Guarded by mu_: the description of the last successful start.
  std::vector<NodeStatus> nodes_;
  std::string service_;
  int64_t mixedPort_ = 0;
  std::string country_;
  bool freeProfile_ = false;
  // Guarded by mu_: one connection's resources, all released by stopLocked.
  std::optional<winhost::Job> job_;
  std::vector<uint32_t> children_;  // worker (if any), then core
  uint32_t corePid_ = 0;
  winhost::PipeEnd stdin_;  // the worker's input, open while connected
  std::shared_ptr<TailWriter> coreOut_;
  // Shared with running probes, which compare it to tell their connection.
  std::shared_ptr<const cores::Controller> controller_;
  winhost::ProxyState previous_;
  winhost::ProxyState applied_;
  bool proxyOwned_ = false;
  std::filesystem::path runtimeDir_;
};

}  // namespace pellora::desktop
