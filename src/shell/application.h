#pragma once

// The application record: the shell's shared state and the long-lived
// objects of one desktop process (the tunnel engine, the service client,
// its selection adapter and the connection session), with the operations
// the page reaches through its bound functions: preferences, connection
// control, status, key and country queries, the decoration pack, the event
// log and diagnostics, and the sampling loop that measures the speed and
// sends the session's heartbeat.
//
// Locks: the session's lock comes before mu_ (the options function takes mu_
// inside a pick). mu_ is held only while fields are copied or set and
// around the preferences file writes, never across a network call. The
// session state and the engine's published snapshot are read without locks.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/client.h"
#include "backend/desktop.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "desktop/engine.h"
#include "platform/records.h"
#include "session/session.h"
#include "shell/background_tasks.h"
#include "shell/event_log.h"
#include "shell/preferences.h"
#include "shell/status.h"

namespace pellora::shell {

inline constexpr const char* kAppVersion = "0.1.5";
inline constexpr const char* kAdministratorRequired = "administrator_required";
inline constexpr const char* kInvalidKey = "invalid_key";
inline constexpr const char* kNotConnected = "not_connected";
inline constexpr const char* kFreeProviderFixed = "free_provider_fixed";

// The status line texts of the home screen.
inline constexpr const char* kConnectingMessage = "Подключение…";
inline constexpr const char* kGoogleNeedsKeyMessage = "E-12 · Сервисы гугл доступны при подключении по ключу";
inline constexpr const char* kConnectFailedMessage =
    "Не удалось подключиться. Проверьте ключ и сеть. Для TUN отключите другой VPN.";
inline constexpr const char* kDisconnectFailedMessage = "Отключение не завершено. Повторите.";

// Loads the seasonal decoration pack for the data folder: the record the
// page receives, or an error word.
using DecorationLoader = std::function<Result<json::Value>(const Context&, const std::filesystem::path&)>;

struct ApplicationSetup {
  std::filesystem::path Dir;  // the data folder
  // The engine's folders, core digest and guardian program; its routing
  // comes from the preferences.
  desktop::EngineSetup Engine;
  backend::Client Client;
  DecorationLoader LoadDecoration;
  // Whether this process may run TUN mode, and the restart that obtains
  // the rights (desktop::TunRightsGranted and winhost::Elevate in the program).
  std::function<bool()> Elevated;
  std::function<Result<>()> Elevate;
  // The sampling loop's period.
  std::chrono::milliseconds SampleEvery{2000};
};

class Application {
 public:
  // Loads the preferences over their defaults, makes the device identifier
  // on first run, saves them once, opens the event log, writes the startup
  // event and builds the engine, the selection adapter and the session.
  explicit Application(ApplicationSetup setup);
  // Cancels and waits for the background tasks.
  ~Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Appends one line to the event log.
  void event(std::string_view text) const;
  // The event log's tail and the core's output.
  std::string diagnostics();

  Preferences load() const;
  // Errors: "settings_limit", "invalid_application", "invalid_domain" (and
  // nothing changes), or the file write's error (the record is current
  // anyway).
  Result<> save(Preferences p);

  // The power button. Errors: "administrator_required".
  Result<> toggle();
  shell::Status status() const;
  Result<backend::KeyCheck> checkKey(const std::string& key);
  Result<std::vector<backend::Country>> countries();
  Result<> changeCountry(const std::string& id);
  // Errors: "not_connected", "free_provider_fixed".
  Result<> changeProvider();
  void startAssets();
  // The loaded decoration pack; null when none is loaded.
  json::Value decoration() const;

  // Starts the sampling loop: a tick every SampleEvery.
  void StartSampling();
  // Ends the connection for good before the program exits (10 s).
  void Shutdown();
  // How toggle ends this instance after an elevated restart took over (the
  // window's close); nothing until a window sets it.
  void SetCloseWindow(std::function<void()> close);

  // The long-lived objects, for the page's tasks.
  const std::filesystem::path& dir() const { return dir_; }
  desktop::Engine& engine() { return *engine_; }
  const backend::Client& client() const { return client_; }
  const platform::Device& device() const { return device_; }
  BackgroundTasks& tasks() { return tasks_; }

 private:
  backend::Options options() const;
  void connectWorker(const Preferences& p);
  void disconnect(const Context& ctx);
  void connect(const Context& ctx, const Preferences& p);
  void sampleTick(int& n);
  void setMessage(std::string text);

  const ApplicationSetup setup_;
  const std::filesystem::path dir_;

  mutable std::mutex mu_;
  Preferences pref_;  // guarded by mu_
  std::string exclude_;
  std::string message_;
  std::optional<std::chrono::steady_clock::time_point> started_;
  uint64_t speed_ = 0;
  uint64_t lastBytes_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSample_;
  json::Value decoration_;  // null when none is loaded
  bool assetsLoading_ = false;
  bool assetsError_ = false;
  std::function<void()> closeWindow_;

  std::atomic<bool> busy_{false};
  platform::Device device_;
  EventLog log_;
  backend::Client client_;
  std::unique_ptr<desktop::Engine> engine_;
  std::unique_ptr<backend::Desktop> adapter_;
  std::unique_ptr<session::Session> session_;
  // Last, so that the tasks end before anything they use goes away.
  BackgroundTasks tasks_;
};

}  // namespace pellora::shell
