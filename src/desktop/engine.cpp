#include "desktop/engine.h"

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

Result<uint16_t> Engine::freePort() const { return setup_.FreePort ? setup_.FreePort() : winhost::FreeLoopbackPort(); }

}  // namespace pellora::desktop
