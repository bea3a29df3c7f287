#include "desktop/engine.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/utc_time.h"

namespace pellora::desktop {

Engine::Engine(EngineSetup setup) : setup_(std::move(setup)), routing_(setup_.Routing) {}

// Members end a connection that is still up: the job ends its processes.
Engine::~Engine() = default;

desktop::Info Engine::Info() const { return *published_.Load(); }

int32_t Engine::ForeignKilled() const { return foreignKilled_.load(); }

std::string Engine::ForeignKilledNames() const { return *foreignNames_.Load(); }

std::vector<ProfileEntry> Engine::Profiles() const { return LoadProfiles(setup_.Dir); }

void Engine::SetRouting(RoutingSettings settings) { routing_.Store(std::move(settings)); }

RoutingSettings Engine::Routing() const { return *routing_.Load(); }

std::vector<std::string> Engine::PlannedRules() const { return desktop::PlannedRules(Routing()); }

void Engine::publishInfoLocked() { published_.Store(desktop::Info{country_, service_, freeProfile_, nodes_}); }

void Engine::recordProfileLocked() {
  RecordProfile(setup_.Dir, {service_, country_, freeProfile_, Rfc3339Utc(std::chrono::system_clock::now())});
}

void Engine::step(StartStep passed) const {
  if (setup_.OnStep) setup_.OnStep(passed);
}

// A port is only free until something binds it, and nothing binds the
// ports handed out before this one until the core starts: the system may
// hand the same one out again (Linux picks a random free port each time).
Result<uint16_t> Engine::freePort(std::initializer_list<int> taken) const {
  constexpr int kAttempts = 16;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto port = setup_.FreePort ? setup_.FreePort() : winhost::FreeLoopbackPort();
    if (!port || std::find(taken.begin(), taken.end(), *port) == taken.end()) return port;
  }
  return Fail("no free loopback port");
}

}  // namespace pellora::desktop
