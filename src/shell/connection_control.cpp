// Connection control: the power button and the connect worker it starts,
// the provider change, the key and country queries, the country switch and
// the decoration pack loader. One action at a time, guarded by busy_.

#include "shell/application.h"

namespace pellora::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectDeadline = 65s;
constexpr auto kProviderDisconnectDeadline = 10s;
constexpr auto kQueryDeadline = 15s;
constexpr auto kCountryChangeDeadline = 5s;
constexpr auto kProbeDeadline = 40s;
constexpr auto kDecorationDeadline = 40s;
constexpr std::size_t kMaxKeyBytes = 2048;

const char* Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

Result<> Application::toggle() {
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true)) return {};
  Preferences p = load();
  if (session_->State() == session::State::kIdle && p.TUN && !setup_.Elevated()) {
    busy_ = false;
    if (!setup_.Elevate()) return Fail(kAdministratorRequired);
    std::function<void()> close;
    {
      std::lock_guard lock(mu_);
      close = closeWindow_;
    }
    if (close) close();
    return {};
  }
  tasks_.Start([this, p = std::move(p)] {
    connectWorker(p);
    busy_ = false;
  });
  return {};
}

void Application::connectWorker(const Preferences& p) {
  const Context ctx = tasks_.life().WithTimeout(kConnectDeadline);
  const session::State state = session_->State();
  if (state == session::State::kConnected || state == session::State::kFault) {
    disconnect(ctx);
  } else {
    connect(ctx, p);
  }
}

void Application::disconnect(const Context& ctx) {
  setMessage("");
  if (auto stopped = session_->Disconnect(ctx); !stopped) {
    setMessage(kDisconnectFailedMessage);
    event("disconnect_failed: " + stopped.error().text());
    return;
  }
  event("disconnected");
}

void Application::connect(const Context& ctx, const Preferences& p) {
  setMessage(kConnectingMessage);
  const bool free = p.Free || p.Key.empty();
  if (p.Google && free) {
    setMessage(kGoogleNeedsKeyMessage);
    return;
  }
  engine_->SetRouting(RoutingOf(p));
  event(std::string("connect_attempt: tun=") + Bool(p.TUN) + " free=" + Bool(free) + " tunmode=" + p.TunMode);
  const auto connected = session_->Connect(ctx, p.Free ? "" : p.Key, p.Google);
  if (const int32_t killed = engine_->ForeignKilled(); killed > 0) {
    event("foreign_cores_stopped: " + std::to_string(killed) + " [" + engine_->ForeignKilledNames() + "]");
  }
  {
    std::lock_guard lock(mu_);
    if (connected) {
      message_.clear();
      started_ = lastSample_ = std::chrono::steady_clock::now();
      speed_ = lastBytes_ = 0;
    } else {
      message_ = kConnectFailedMessage;
    }
    exclude_.clear();
  }
  if (!connected) {
    event("connect_failed: " + connected.error().text());
    return;
  }
  event("connected");
  const desktop::Info info = engine_->Info();
  event("connected: service=" + info.Service + " country=" + info.Country + " free=" + Bool(info.Free));
  tasks_.Start([this] { engine_->ProbeNodes(tasks_.life().WithTimeout(kProbeDeadline)); });
}

Result<> Application::changeProvider() {
  if (busy_ || session_->State() != session::State::kConnected) return Fail(kNotConnected);
  const desktop::Info info = engine_->Info();
  if (info.Free) return Fail(kFreeProviderFixed);
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true)) return {};
  tasks_.Start([this, service = info.Service] {
    const auto stopped = session_->Disconnect(tasks_.life().WithTimeout(kProviderDisconnectDeadline));
    {
      std::lock_guard lock(mu_);
      exclude_ = service;
      busy_ = false;
    }
    if (stopped) (void)toggle();
  });
  return {};
}

Result<backend::KeyCheck> Application::checkKey(const std::string& key) {
  if (key.size() > kMaxKeyBytes) return Fail(kInvalidKey);
  auto checked = client_.Check(tasks_.life().WithTimeout(kQueryDeadline), key, device_);
  if (checked) {
    std::lock_guard lock(mu_);
    if (key == pref_.Key) {
      pref_.KeyName = checked->Name;
      (void)SavePreferences(dir_, pref_);
    }
  }
  return checked;
}

Result<std::vector<backend::Country>> Application::countries() {
  const Preferences p = load();
  if (p.Key.empty() || p.Free) return std::vector<backend::Country>{};
  return client_.Countries(tasks_.life().WithTimeout(kQueryDeadline), p.Key);
}

Result<> Application::changeCountry(const std::string& id) {
  auto selected = engine_->SelectCountry(tasks_.life().WithTimeout(kCountryChangeDeadline), id);
  if (selected) event("country_changed");
  return selected;
}

void Application::startAssets() {
  {
    std::lock_guard lock(mu_);
    if (!decoration_.is_null() || assetsLoading_) return;
    assetsLoading_ = true;
    assetsError_ = false;
  }
  tasks_.Start([this] {
    auto loaded = setup_.LoadDecoration(tasks_.life().WithTimeout(kDecorationDeadline), dir_);
    {
      std::lock_guard lock(mu_);
      decoration_ = loaded ? std::move(*loaded) : json::Value();
      assetsLoading_ = false;
      assetsError_ = !loaded;
    }
    event(loaded ? "decoration_ready" : "decoration_failed");
  });
}

json::Value Application::decoration() const {
  std::lock_guard lock(mu_);
  return decoration_;
}

}  // namespace pellora::shell
