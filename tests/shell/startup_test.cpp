// The desktop program's start as a real process in a temporary home: what a
// first start leaves behind, what it undoes of an earlier run, and the one
// instance per user.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "desktop/proxy_recovery.h"
#include "desktop/runtime_dir.h"
#include "desktop/support/processes.h"
#include "shell/event_log.h"
#include "shell/preferences.h"
#include "winhost/data_dir.h"
#include "winhost/instance_lock.h"
#include "winhost/private_state.h"
#include "winhost/temp_home.h"

namespace pellora::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Spawn;
using desktop::testing::WaitExit;

// Before main: GSettings of this binary use a keyfile in a temporary home,
// which the program started from here shares.
winhost::testing::TempHome& Home() { return winhost::testing::SettingsHome("keyfile"); }
const bool kKeyfileBackend = (Home(), true);

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display the program ends where its window would open.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    dir_ = *winhost::DataDir();
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
  }

  // Runs the program with `args`; its exit status (-1: still running after
  // `limit`) and how long it ran.
  std::pair<int, std::chrono::milliseconds> Run(std::vector<std::string> args, std::chrono::milliseconds limit = 10s) {
    args.insert(args.begin(), PELLORA_DESKTOP_PATH);
    const auto start = std::chrono::steady_clock::now();
    const int status = WaitExit(Spawn(args), limit);
    return {status, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
  }

  std::vector<std::string> Events() const {
    std::ifstream in(dir_ / kEventLogFile);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
};

TEST_F(StartupTest, AFirstStartSavesTheSettingsAndUndoesAnEarlierRun) {
  const winhost::ProxyState before{winhost::kProxyTypeDirect, "", "", ""};
  const winhost::ProxyState applied{winhost::kProxyTypeDirect | winhost::kProxyTypeProxy, "127.0.0.1:7890", "<local>",
                                    ""};
  ASSERT_TRUE(winhost::SetProxy(applied));
  ASSERT_TRUE(winhost::SavePrivate(dir_ / desktop::kProxyRecoveryFile, desktop::ProxyRecovery{before, applied}));
  const fs::path leftover = dir_ / (std::string(desktop::kRuntimeDirPrefix) + "0123456789abcdef01234567");
  fs::create_directory(leftover);

  EXPECT_EQ(Run({}).first, 0);
  Preferences stored;
  ASSERT_TRUE(winhost::LoadPrivate(dir_ / kSettingsFile, stored));
  EXPECT_TRUE(std::regex_match(stored.DeviceID, std::regex("windows-[0-9a-f]{32}"))) << stored.DeviceID;
  EXPECT_EQ(stored.TunMode, "rules");  // saved through the checks
  // Read by a separate process: this one's settings do not see the change.
  EXPECT_EQ(desktop::testing::GioGet("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_FALSE(fs::exists(dir_ / desktop::kProxyRecoveryFile));
  EXPECT_FALSE(fs::exists(leftover));
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_TRUE(std::regex_match(
      Events()[0], std::regex(R"(\{"event":"startup: exe=\d{8}-\d{6}","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})")))
      << Events()[0];

  EXPECT_EQ(Run({}).first, 0);
  Preferences again;
  ASSERT_TRUE(winhost::LoadPrivate(dir_ / kSettingsFile, again));
  EXPECT_EQ(again.DeviceID, stored.DeviceID);
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(StartupTest, OneInstancePerUser) {
  auto held = winhost::InstanceLock::Take(dir_);
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(winhost::InstanceLock::Take(dir_).error().code(), std::errc::file_exists);

  // A normal start ends at once and touches nothing.
  auto [status, took] = Run({});
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(fs::exists(dir_ / kSettingsFile));

  // The elevated restart waits for the closing instance (about 3 s at most).
  auto [waited, waitedFor] = Run({"--connect-once"});
  EXPECT_EQ(waited, 0);
  EXPECT_GE(waitedFor, 2500ms);
  EXPECT_FALSE(fs::exists(dir_ / kSettingsFile));

  std::thread release([&] {
    std::this_thread::sleep_for(500ms);
    *held = winhost::InstanceLock();
  });
  auto [started, startedAfter] = Run({"--connect-once"});
  release.join();
  EXPECT_EQ(started, 0);
  EXPECT_GE(startedAfter, 500ms);
  EXPECT_TRUE(fs::exists(dir_ / kSettingsFile));
  EXPECT_EQ(Events().size(), 1u);
}

}  // namespace
}  // namespace pellora::shell
