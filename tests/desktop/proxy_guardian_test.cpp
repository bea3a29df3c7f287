// The guardian as a real process: pellora-desktop --proxy-watch <pid> waits
// for a real process and restores the system proxy (a GSettings keyfile in a
// temporary home) after that process is killed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/proxy_recovery.h"
#include "desktop/support/processes.h"
#include "winhost/data_dir.h"
#include "winhost/private_state.h"
#include "winhost/temp_home.h"

namespace pellora::desktop {
namespace {

using testing::GioGet;
using testing::Spawn;
using testing::WaitExit;
using winhost::ProxyState;

// Before main: GSettings of this binary use a keyfile in a temporary home.
winhost::testing::TempHome& Home() { return winhost::testing::SettingsHome("keyfile"); }
const bool kKeyfileBackend = (Home(), true);

const ProxyState kPrevious{0x1, "old:8080", "*.lan", ""};
const ProxyState kApplied{0x3, "127.0.0.1:7890", "<local>", ""};

// User plus system CPU time of a process, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

class ProxyGuardianTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = *winhost::DataDir();
    ASSERT_TRUE(winhost::SavePrivate(dir_ / kProxyRecoveryFile, ProxyRecovery{kPrevious, kApplied}));
    ASSERT_TRUE(winhost::SetProxy(kApplied));
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  pid_t StartGuardian(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PELLORA_DESKTOP_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = Spawn(argv);
    children_.push_back(pid);
    return pid;
  }
  bool Recovered() const {
    return !std::filesystem::exists(dir_ / kProxyRecoveryFile) &&
           GioGet("org.gnome.system.proxy", "mode") == "'none'" &&
           GioGet("org.gnome.system.proxy.http", "host") == "'old'" &&
           GioGet("org.gnome.system.proxy", "ignore-hosts") == "['*.lan']";
  }
  std::filesystem::path dir_;
  std::vector<pid_t> children_;
};

TEST_F(ProxyGuardianTest, RestoresAfterTheWatchedProcessIsKilled) {
  pid_t watched = Spawn({"sleep", "300"});
  pid_t guardian = StartGuardian({"--proxy-watch", std::to_string(watched)});
  // The guardian waits while the watched process lives, without spinning.
  EXPECT_EQ(WaitExit(guardian, std::chrono::milliseconds(700)), -1);
  const long startTicks = CpuTicks(guardian);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(CpuTicks(guardian) - startTicks, 2) << "the guardian uses CPU while it waits";
  EXPECT_EQ(GioGet("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_TRUE(std::filesystem::exists(dir_ / kProxyRecoveryFile));

  ASSERT_EQ(::kill(watched, SIGKILL), 0);
  ::waitpid(watched, nullptr, 0);
  EXPECT_EQ(WaitExit(guardian, std::chrono::seconds(10)), 0);
  children_.clear();
  EXPECT_TRUE(Recovered());
}

TEST_F(ProxyGuardianTest, AlreadyEndedProcessMeansRecoverAtOnce) {
  pid_t ended = Spawn({"true"});
  ASSERT_EQ(WaitExit(ended, std::chrono::seconds(10)), 0);
  pid_t guardian = StartGuardian({"--proxy-watch", std::to_string(ended)});
  EXPECT_EQ(WaitExit(guardian, std::chrono::seconds(10)), 0);
  children_.clear();
  EXPECT_TRUE(Recovered());
}

TEST_F(ProxyGuardianTest, BadPidEndsAtOnceWithoutRecovery) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--proxy-watch", "0"}, {"--proxy-watch", "-5"}, {"--proxy-watch", "abc"}}) {
    pid_t guardian = StartGuardian(args);
    EXPECT_EQ(WaitExit(guardian, std::chrono::seconds(10)), 0) << args[1];
    children_.clear();
    EXPECT_TRUE(std::filesystem::exists(dir_ / kProxyRecoveryFile)) << args[1];
    EXPECT_EQ(GioGet("org.gnome.system.proxy", "mode"), "'manual'") << args[1];
  }
}

TEST_F(ProxyGuardianTest, AThirdArgumentMakesANormalStart) {
  // A normal start recovers at once, and saves the settings; without a
  // display it ends where its window would open.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  std::filesystem::remove(dir_ / "settings.bin");
  pid_t normal = StartGuardian({"--proxy-watch", "1", "extra"});
  EXPECT_EQ(WaitExit(normal, std::chrono::seconds(10)), 0);
  children_.clear();
  EXPECT_TRUE(Recovered());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "settings.bin"));
}

}  // namespace
}  // namespace pellora::desktop
