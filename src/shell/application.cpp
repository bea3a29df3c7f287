#include "shell/application.h"

#include "base/hex.h"
#include "base/token.h"
#include "base/utc_time.h"
#include "winhost/machine.h"
#include "winhost/private_state.h"
#include "winhost/processes.h"

namespace pellora::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kShutdownDeadline = 10s;
constexpr auto kTrafficDeadline = 4s;
constexpr auto kHeartbeatDeadline = 8s;
constexpr int kHeartbeatEverySeconds = 30;
constexpr int kSecondsPerTick = 2;

// "windows-" and 32 lower-case hex digits of 16 random bytes. The prefix
// names the configuration dialect the service knows this program by.
std::string NewDeviceID() { return "windows-" + HexEncode(RandomBytes(16)); }

// "startup: exe=" and the executable's modification time in UTC
// (YYYYMMDD-HHMMSS); empty when the executable cannot be read.
std::string StartupEvent() {
  const std::string self = winhost::OwnExecutable();
  if (self.empty()) return "";
  std::error_code error;
  const auto modified = std::filesystem::last_write_time(self, error);
  if (error) return "";
  return "startup: exe=" + FormatUtc(std::chrono::file_clock::to_sys(modified), "%Y%m%d-%H%M%S");
}

}  // namespace

Application::Application(ApplicationSetup setup)
    : setup_(std::move(setup)), dir_(setup_.Dir), pref_(LoadPreferences(dir_)), log_(dir_), client_(setup_.Client) {
  if (pref_.DeviceID.empty()) pref_.DeviceID = NewDeviceID();
  (void)save(pref_);
  if (auto text = StartupEvent(); !text.empty()) event(text);

  desktop::EngineSetup engine = setup_.Engine;
  engine.Dir = dir_;
  engine.Routing = RoutingOf(load());
  engine_ = std::make_unique<desktop::Engine>(std::move(engine));
  device_ = {load().DeviceID, winhost::HostName(), "windows", kAppVersion, "mihomo"};
  adapter_ = std::make_unique<backend::Desktop>(client_, [this] { return options(); });
  session_ = std::make_unique<session::Session>(*adapter_, *engine_, device_);
}

void Application::event(std::string_view text) const { log_.Event(text); }

std::string Application::diagnostics() { return Diagnostics(dir_, engine_->CoreLog()); }

Preferences Application::load() const {
  std::lock_guard lock(mu_);
  return pref_;
}

Result<> Application::save(Preferences p) {
  auto checked = Checked(std::move(p));
  if (!checked) return Fail(checked.error());
  const bool halloween = checked->Halloween;
  Result<> written;
  {
    std::lock_guard lock(mu_);
    checked->DeviceID = pref_.DeviceID;
    pref_ = std::move(*checked);
    written = SavePreferences(dir_, pref_);
    if (engine_) engine_->SetRouting(RoutingOf(pref_));
  }
  if (halloween) startAssets();
  return written;
}

backend::Options Application::options() const {
  std::lock_guard lock(mu_);
  backend::Options out{{"country_priority", pref_.Countries},
                       {"strict_countries", pref_.Strict},
                       {"target", pref_.Target},
                       {"private_protocol", pref_.PrivateProtocol}};
  if (!exclude_.empty()) {
    out["exclude_services"] = json::Value::array({exclude_});
    out["exclude_names"] = true;
  }
  return out;
}

shell::Status Application::status() const {
  const session::State state = session_->State();
  const desktop::Info info = engine_->Info();
  Status out{.State = std::string(session::ToString(state)),
             .Busy = busy_.load(),
             .Country = info.Country,
             .Service = info.Service,
             .Free = info.Free};
  if (!info.Nodes.empty()) out.Nodes = info.Nodes;
  std::lock_guard lock(mu_);
  out.Message = message_;
  out.Speed = speed_;
  if (state == session::State::kConnected && started_) {
    out.Elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *started_).count();
  }
  out.AssetsReady = !decoration_.is_null();
  out.AssetsLoading = assetsLoading_;
  out.AssetsError = assetsError_;
  return out;
}

void Application::StartSampling() {
  tasks_.Start([this] {
    int n = 0;
    while (tasks_.life().Sleep(setup_.SampleEvery)) sampleTick(n);
  });
}

// One tick: only while connected, the download speed from the core's
// counter and, every 15th connected tick, the session's heartbeat. Ticks
// while not connected neither advance nor reset the count.
void Application::sampleTick(int& n) {
  if (session_->State() != session::State::kConnected) return;
  if (auto traffic = engine_->Traffic(tasks_.life().WithTimeout(kTrafficDeadline))) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    if (lastSample_ && traffic->Download >= lastBytes_) {
      const double seconds = std::chrono::duration<double>(now - *lastSample_).count();
      if (seconds > 0) speed_ = static_cast<uint64_t>(static_cast<double>(traffic->Download - lastBytes_) / seconds);
    }
    lastBytes_ = traffic->Download;
    lastSample_ = now;
  }
  n += kSecondsPerTick;
  if (n >= kHeartbeatEverySeconds) {
    if (!session_->Heartbeat(tasks_.life().WithTimeout(kHeartbeatDeadline))) event("heartbeat_failed");
    n = 0;
  }
}

void Application::Shutdown() {
  if (!session_->Disconnect(Context::Background().WithTimeout(kShutdownDeadline))) event("shutdown_cleanup_pending");
}

void Application::SetCloseWindow(std::function<void()> close) {
  std::lock_guard lock(mu_);
  closeWindow_ = std::move(close);
}

void Application::setMessage(std::string text) {
  std::lock_guard lock(mu_);
  message_ = std::move(text);
}

}  // namespace pellora::shell
