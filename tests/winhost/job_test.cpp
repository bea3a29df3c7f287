#include "winhost/job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "winhost/process_launch.h"
#include "winhost/process_probe.h"
#include "winhost/program_file.h"

extern char** environ;

namespace pellora::winhost {
namespace {

using testing::Alive;
using testing::EndsWithin;

std::string ReadAll(PipeEnd& pipe) {
  std::string out;
  char buf[512];
  while (true) {
    auto n = pipe.Read(buf);
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

// The first line of a pipe, read byte by byte so the rest stays in the pipe.
std::string ReadLine(PipeEnd& pipe) {
  std::string line;
  char c;
  while (true) {
    auto n = pipe.Read({&c, 1});
    if (!n || *n == 0 || c == '\n') return line;
    line += c;
  }
}

TEST(Job, CloseKillsEveryProcessAndWhatTheyStarted) {
  auto job = NewJob();
  ASSERT_TRUE(job);
  auto plain = Launch({.Path = "sleep", .Args = {"300"}});
  auto parent = Launch({.Path = "/bin/sh", .Args = {"-c", "sleep 300 & echo $!; wait"}, .PipeStdout = true});
  ASSERT_TRUE(plain && parent);
  ASSERT_TRUE(job->Attach(plain->Pid));
  ASSERT_TRUE(job->Attach(parent->Pid));
  const int grandchild = std::stoi(ReadLine(parent->Stdout));
  ASSERT_TRUE(Alive(grandchild));

  EXPECT_TRUE(job->Close());
  EXPECT_EQ(*WaitChild(plain->Pid), 128 + SIGKILL);
  EXPECT_EQ(*WaitChild(parent->Pid), 128 + SIGKILL);
  EXPECT_TRUE(EndsWithin(grandchild, 5000));

  EXPECT_TRUE(job->Close()) << "closing twice returns nothing";
  EXPECT_TRUE(Job().Close()) << "a job never created closes quietly";
  EXPECT_FALSE(job->Attach(plain->Pid)) << "a closed job takes no more processes";
}

TEST(Job, DestroyingTheJobClosesIt) {
  auto child = Launch({.Path = "sleep", .Args = {"300"}});
  ASSERT_TRUE(child);
  {
    auto job = NewJob();
    ASSERT_TRUE(job->Attach(child->Pid));
  }
  EXPECT_EQ(*WaitChild(child->Pid), 128 + SIGKILL);
}

TEST(Job, AttachTakesOnlyBoundChildrenOfThisProgram) {
  auto job = NewJob();
  EXPECT_EQ(job->Attach(static_cast<uint32_t>(::getppid())).error().code(), std::errc::operation_not_permitted);
  auto outliving = Launch({.Path = "sleep", .Args = {"300"}, .Life = ChildLife::kOutlives});
  ASSERT_TRUE(outliving);
  EXPECT_FALSE(job->Attach(outliving->Pid)) << "not the leader of its own group";
  ::kill(static_cast<pid_t>(outliving->Pid), SIGKILL);
  ASSERT_TRUE(WaitChild(outliving->Pid));
  EXPECT_EQ(job->Attach(outliving->Pid).error().code(), std::errc::no_such_process);
}

TEST(Job, ChildrenDieWhenTheProgramIsKilled) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t holder = -1;
  char* argv[] = {const_cast<char*>(JOB_HOLDER_PATH), nullptr};
  ASSERT_EQ(posix_spawn(&holder, JOB_HOLDER_PATH, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  PipeEnd out(fds[0]);
  const int child = std::stoi(ReadLine(out));
  ASSERT_TRUE(Alive(child));

  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(EndsWithin(child, 5000)) << "the bound child outlived its program";
}

TEST(Launch, PipesDirectoryStderrAndNoInheritedDescriptors) {
  auto cat = Launch({.Path = "cat", .PipeStdin = true, .PipeStdout = true});
  ASSERT_TRUE(cat);
  ASSERT_TRUE(cat->Stdin.WriteAll("one JSON record\n"));
  cat->Stdin.Close();
  EXPECT_EQ(ReadAll(cat->Stdout), "one JSON record\n");
  EXPECT_EQ(*WaitChild(cat->Pid), 0);

  const auto dir = std::filesystem::temp_directory_path() / ("launch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto log = dir / "stderr.log";
  auto sh = Launch({.Path = "/bin/sh",
                    .Args = {"-c", "pwd; echo failure-line >&2; exec ls /proc/self/fd"},
                    .Dir = dir.string(),
                    .PipeStdout = true,
                    .StderrFile = log.string()});
  ASSERT_TRUE(sh);
  std::istringstream lines(ReadAll(sh->Stdout));
  std::string cwd, fd, fds;
  std::getline(lines, cwd);
  while (std::getline(lines, fd)) fds += fd + " ";
  EXPECT_EQ(*WaitChild(sh->Pid), 0);
  EXPECT_EQ(cwd, dir.string());
  EXPECT_EQ(fds, "0 1 2 3 ") << "the child got descriptors it should not have (3 is ls' own listing)";
  std::ifstream logged(log);
  std::string text((std::istreambuf_iterator<char>(logged)), {});
  EXPECT_EQ(text, "failure-line\n");
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(dir);
}

TEST(Launch, FailuresAreErrorsNotCrashes) {
  auto missing = Launch({.Path = "pellora-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  const auto plain = std::filesystem::temp_directory_path() / ("not-a-program-" + std::to_string(::getpid()));
  std::ofstream(plain) << "data";
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto notExecutable = Launch({.Path = plain.string()});
  std::filesystem::remove(plain);
  ASSERT_FALSE(notExecutable);
  EXPECT_EQ(notExecutable.error().code(), std::errc::permission_denied);

  // Writing to a child that has gone gives EPIPE instead of SIGPIPE.
  auto quitter = Launch({.Path = "true", .PipeStdin = true});
  ASSERT_TRUE(quitter);
  ASSERT_TRUE(WaitChild(quitter->Pid));
  auto written = quitter->Stdin.WriteAll("late");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code(), std::errc::broken_pipe);
}

TEST(Launch, RunsTheHeldOpenFileNotWhatIsAtItsPathNow) {
  const auto dir = std::filesystem::temp_directory_path() / ("held-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto program = dir / "program";
  std::filesystem::copy_file("/bin/echo", program);
  auto held = ProgramFile::Open(program);
  ASSERT_TRUE(held);
  const std::string digest = *held->Sha256Hex();
  // Another program is put at the path after the check.
  std::filesystem::copy_file("/bin/false", dir / "swap");
  std::filesystem::rename(dir / "swap", program);
  auto child = Launch({.Path = program.string(),
                       .Program = held->handle(),
                       .Args = {"held", "copy"},
                       .PipeStdout = true,
                       .StderrToStdout = true});
  ASSERT_TRUE(child);
  EXPECT_EQ(ReadAll(child->Stdout), "held copy\n");
  EXPECT_EQ(*WaitChild(child->Pid), 0);
  EXPECT_EQ(*held->Sha256Hex(), digest);
  std::filesystem::remove_all(dir);

  // Standard error joins standard output when asked.
  auto both =
      Launch({.Path = "/bin/sh", .Args = {"-c", "echo out; echo err >&2"}, .PipeStdout = true, .StderrToStdout = true});
  ASSERT_TRUE(both);
  EXPECT_EQ(ReadAll(both->Stdout), "out\nerr\n");
  EXPECT_EQ(*WaitChild(both->Pid), 0);
}

TEST(Launch, BoundedWaitAndKill) {
  auto sleeper = Launch({.Path = "sleep", .Args = {"30"}});
  ASSERT_TRUE(sleeper);
  auto early = WaitChildFor(sleeper->Pid, std::chrono::milliseconds(50));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().code(), std::errc::timed_out);
  ASSERT_TRUE(KillChild(sleeper->Pid));
  EXPECT_EQ(*WaitChildFor(sleeper->Pid, std::chrono::seconds(5)), 128 + SIGKILL);
}

}  // namespace
}  // namespace pellora::winhost
