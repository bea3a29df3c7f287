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
#include <map>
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

const ProxyState kApplied{0x3, "127.0.0.1:7890", "<local>", ""};

// Every key the system proxy is kept in, as a separate gsettings process
// prints it; a protocol's host and port as "'host' port".
using ProxyKeys = std::map<std::string, std::string>;

ProxyKeys ReadProxyKeys() {
  const std::string schema = "org.gnome.system.proxy";
  ProxyKeys keys;
  for (const char* key : {"mode", "ignore-hosts", "autoconfig-url"}) keys[key] = GioGet(schema, key);
  for (const char* protocol : {"http", "https", "ftp", "socks"}) {
    const std::string child = schema + "." + protocol;
    keys[protocol] = GioGet(child, "host") + " " + GioGet(child, "port");
  }
  return keys;
}

// A recorded previous state and every key expected after its recovery.
struct PreviousState {
  const char* name;
  ProxyState previous;
  ProxyKeys restored;
};

const std::vector<PreviousState> kPreviousStates = {
    {"none, with a server left in the settings",
     {0x1, "old:8080", "*.lan", ""},
     {{"mode", "'none'"},
      {"http", "'old' 8080"},
      {"https", "'old' 8080"},
      {"ftp", "'' 0"},
      {"socks", "'' 0"},
      {"ignore-hosts", "['*.lan']"},
      {"autoconfig-url", "''"}}},
    {"none, nothing set",
     {0x1, "", "", ""},
     {{"mode", "'none'"},
      {"http", "'' 0"},
      {"https", "'' 0"},
      {"ftp", "'' 0"},
      {"socks", "'' 0"},
      {"ignore-hosts", "@as []"},
      {"autoconfig-url", "''"}}},
    {"manual, one server for all",
     {0x3, "corp:3128", "<local>;*.corp", ""},
     {{"mode", "'manual'"},
      {"http", "'corp' 3128"},
      {"https", "'corp' 3128"},
      {"ftp", "'' 0"},
      {"socks", "'' 0"},
      {"ignore-hosts", "['localhost', '127.0.0.0/8', '::1', '*.corp']"},
      {"autoconfig-url", "''"}}},
    {"manual, a server per protocol",
     {0x3, "http=web:3128;https=tls:3129;ftp=files:2121;socks=[fd00::1]:1080", "10.0.0.0/8", ""},
     {{"mode", "'manual'"},
      {"http", "'web' 3128"},
      {"https", "'tls' 3129"},
      {"ftp", "'files' 2121"},
      {"socks", "'fd00::1' 1080"},
      {"ignore-hosts", "['10.0.0.0/8']"},
      {"autoconfig-url", "''"}}},
    {"auto, a configuration script",
     {0x5, "", "*.lan", "http://wpad.corp/proxy.pac"},
     {{"mode", "'auto'"},
      {"http", "'' 0"},
      {"https", "'' 0"},
      {"ftp", "'' 0"},
      {"socks", "'' 0"},
      {"ignore-hosts", "['*.lan']"},
      {"autoconfig-url", "'http://wpad.corp/proxy.pac'"}}},
    {"auto, detection",
     {0x9, "", "", ""},
     {{"mode", "'auto'"},
      {"http", "'' 0"},
      {"https", "'' 0"},
      {"ftp", "'' 0"},
      {"socks", "'' 0"},
      {"ignore-hosts", "@as []"},
      {"autoconfig-url", "''"}}},
};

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
    Apply(kPreviousStates.front());
  }
  // What a connect in proxy mode leaves behind: the record and the applied
  // settings.
  void Apply(const PreviousState& state) {
    ASSERT_TRUE(winhost::SavePrivate(dir_ / kProxyRecoveryFile, ProxyRecovery{state.previous, kApplied}));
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
  void ExpectRecovered(const PreviousState& state = kPreviousStates.front()) const {
    EXPECT_FALSE(std::filesystem::exists(dir_ / kProxyRecoveryFile));
    EXPECT_EQ(ReadProxyKeys(), state.restored);
  }
  std::filesystem::path dir_;
  std::vector<pid_t> children_;
};

TEST_F(ProxyGuardianTest, RestoresEveryKeyAfterTheWatchedProcessIsKilled) {
  for (const auto& state : kPreviousStates) {
    SCOPED_TRACE(state.name);
    Apply(state);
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
    ExpectRecovered(state);
  }
}

TEST_F(ProxyGuardianTest, AlreadyEndedProcessMeansRecoverAtOnce) {
  pid_t ended = Spawn({"true"});
  ASSERT_EQ(WaitExit(ended, std::chrono::seconds(10)), 0);
  pid_t guardian = StartGuardian({"--proxy-watch", std::to_string(ended)});
  EXPECT_EQ(WaitExit(guardian, std::chrono::seconds(10)), 0);
  children_.clear();
  ExpectRecovered();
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
  ExpectRecovered();
  EXPECT_TRUE(std::filesystem::exists(dir_ / "settings.bin"));
}

}  // namespace
}  // namespace pellora::desktop
