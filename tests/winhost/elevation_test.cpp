// Elevation and the update link. pkexec and xdg-open are replaced by small
// scripts placed first in PATH, which behave as the real ones do where it
// matters: pkexec ends with 126 when the prompt is dismissed and 127 when
// refused, and on consent runs the program with the given arguments and
// ends with its status. The restart after a granted prompt starts this test
// binary again, which then only records how it was started (main below).

#include "winhost/elevation.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "winhost/process_probe.h"
#include "winhost/update_link.h"

namespace pellora::winhost {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRestartLog = "PELLORA_RESTART_LOG";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Waits (bounded) for a file that a detached script writes.
std::string AwaitFile(const fs::path& p) {
  for (int i = 0; i < 250 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return Slurp(p);
}

class FakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pellora-tools-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    fs::permissions(dir_, fs::perms::all);
    savedPath_ = std::getenv("PATH");
    ::setenv("PATH", (dir_.string() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void Tool(const std::string& name, const std::string& script) {
    std::ofstream(dir_ / name) << script;
    fs::permissions(dir_ / name, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                     fs::perms::group_read | fs::perms::others_read);
  }
  fs::path dir_;
  std::string savedPath_;
};

TEST(Elevated, FollowsTheEffectiveNetAdminCapability) {
  const bool before = Elevated();
  if (!before) GTEST_SKIP() << "this process has no CAP_NET_ADMIN to drop";
  // Capabilities belong to a thread: dropping one here leaves the others alone.
  bool inThread = true;
  std::thread([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective &= ~CAP_TO_MASK(CAP_NET_ADMIN);
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    inThread = Elevated();
  }).join();
  EXPECT_FALSE(inThread);
  EXPECT_TRUE(Elevated());
}

// The privileged step runs through pkexec and is waited for; then the
// program starts again, as this user, with "--connect-once". A failed step
// restarts nothing.
TEST_F(FakeToolsTest, ElevateGrantsThroughPkexecThenRestartsWithConnectOnce) {
  const fs::path log = dir_ / "pkexec.log";
  const fs::path restart = dir_ / "restart.log";
  ::setenv(kRestartLog, restart.c_str(), 1);
  Tool("pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + "'\nexit 1\n");
  auto failed = Elevate();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), std::errc::permission_denied);

  Tool("pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + "'\n");
  ASSERT_TRUE(Elevate());
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(Slurp(log), self + "\n--grant-tun-rights\n");
  EXPECT_EQ(AwaitFile(restart), "--connect-once " + std::to_string(::getuid()) + "\n");
  ::unsetenv(kRestartLog);
}

TEST_F(FakeToolsTest, DeclinedOrRefusedPromptIsAnError) {
  Tool("pkexec", "#!/bin/sh\nexit 126\n");
  auto dismissed = Elevate();
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error().code(), std::errc::operation_canceled);

  Tool("pkexec", "#!/bin/sh\nexit 127\n");
  auto refused = Elevate();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), std::errc::permission_denied);

  ::setenv("PATH", dir_.c_str(), 1);
  fs::remove(dir_ / "pkexec");
  auto missing = Elevate();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
}

TEST_F(FakeToolsTest, UpdateLinkIsCheckedThenHandedOverAsOneArgument) {
  auto refused = OpenUpdateURL("https://example.com/download/win");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kInvalidUpdateURL);

  const fs::path log = dir_ / "xdg-open.log";
  Tool("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + log.string() + "'\n");
  const std::string link = "https://pellora.localhost:8443/download/a;b$(touch%20x)'c.zip";
  if (::geteuid() != 0) {
    ASSERT_TRUE(OpenUpdateURL(link));
  } else {
    auto asRoot = OpenUpdateURL(link);
    ASSERT_FALSE(asRoot);
    EXPECT_EQ(asRoot.error().code(), std::errc::operation_not_permitted) << "no browser is started as root";
    // The rest runs as an ordinary user, as the program would.
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(65534) == 0 && ::setuid(65534) == 0) ::execl(UPDATE_LINK_PROBE_PATH, "probe", link.c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(AwaitFile(log), "1\n" + link + "\n");
  EXPECT_FALSE(fs::exists(dir_ / "x")) << "the link went through a shell";
}

}  // namespace
}  // namespace pellora::winhost

// A restart of this binary, as Elevate makes it, writes its argument and
// user into the file that PELLORA_RESTART_LOG names, and ends.
int main(int argc, char** argv) {
  if (const char* log = std::getenv(pellora::winhost::kRestartLog); log != nullptr && argc == 2) {
    std::ofstream(log) << argv[1] << " " << ::getuid() << "\n";
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
