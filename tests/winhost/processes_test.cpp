// The process table and the ending of competing cores, with real processes
// running copies of sleep(1) under the names that matter.

#include "winhost/processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "winhost/process_launch.h"
#include "winhost/process_probe.h"

namespace pellora::winhost {
namespace {

namespace fs = std::filesystem;
using testing::Alive;
using testing::EndsWithin;

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pellora-procs-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    for (uint32_t pid : started_) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      (void)WaitChild(pid);
    }
    fs::remove_all(root_);
  }
  // A copy of sleep at `relative` below the temporary folder.
  fs::path Program(const fs::path& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    fs::permissions(path.parent_path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    return path;
  }
  uint32_t Run(const fs::path& program) {
    auto child = Launch({.Path = program.string(), .Args = {"300"}});
    EXPECT_TRUE(child) << program;
    started_.push_back(child->Pid);
    return child->Pid;
  }
  fs::path root_;
  std::vector<uint32_t> started_;
};

TEST_F(ProcessesTest, RunningProcessesListsDistinctNamesAsTheyAre) {
  const auto probe = Program("bin/Pellora-Probe");
  Run(probe);
  Run(probe);
  const auto gone = Program("bin/pellora-deleted-probe");
  Run(gone);
  fs::remove(gone);

  auto names = RunningProcesses();
  EXPECT_EQ(std::count(names.begin(), names.end(), "Pellora-Probe"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "pellora-deleted-probe"), 1);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_LE(names.size(), 200u);
  const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(std::count(names.begin(), names.end(), self), 0) << "the program's own process is left out";
}

TEST_F(ProcessesTest, KillForeignCoresEndsOnlyCompetingCoresOutsideTheRoot) {
  const fs::path install = root_ / "install";
  const uint32_t ours = Run(Program("install/cores/mihomo"));
  const uint32_t outside = Run(Program("install2/mihomo"));
  const uint32_t verge = Run(Program("install/clash verge"));
  const uint32_t innocent = Run(Program("elsewhere/firefox"));

  auto killed = KillForeignCores(install.string());
  std::sort(killed.begin(), killed.end());
  EXPECT_EQ(killed, (std::vector<std::string>{"clash verge", "mihomo"}));
  EXPECT_EQ(*WaitChild(outside), 128 + SIGKILL);
  EXPECT_EQ(*WaitChild(verge), 128 + SIGKILL);
  std::erase(started_, outside);
  std::erase(started_, verge);
  EXPECT_TRUE(Alive(static_cast<int>(ours)));
  EXPECT_TRUE(Alive(static_cast<int>(innocent)));
}

TEST_F(ProcessesTest, TenCoresAllEndButEightAreListed) {
  const auto clash = Program("other/clash");
  std::vector<uint32_t> cores;
  for (int i = 0; i < 10; ++i) cores.push_back(Run(clash));
  auto killed = KillForeignCores((root_ / "install").string());
  EXPECT_EQ(killed, std::vector<std::string>(8, "clash"));
  for (uint32_t pid : cores) EXPECT_EQ(*WaitChild(pid), 128 + SIGKILL);
  started_.clear();
}

TEST_F(ProcessesTest, AnotherUsersCoreIsLeftRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  const auto program = Program("other/mihomo");
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) ::execl(program.c_str(), "mihomo", "300", nullptr);
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  ASSERT_FALSE(EndsWithin(pid, 300)) << "the other user's process did not start";
  auto killed = KillForeignCores((root_ / "install").string());
  EXPECT_TRUE(std::find(killed.begin(), killed.end(), "mihomo") == killed.end());
  EXPECT_TRUE(Alive(pid));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace pellora::winhost
