// Starting children on Linux: fork on the launcher thread, then in the child
// only async-signal-safe calls until exec. A bound child asks for SIGKILL when
// the launcher thread (and so the program) ends, re-checks that its parent is
// still there, and leads its own process group so that a Job can end it with
// everything it started. Every descriptor of this program is close-on-exec,
// and the child marks any other one so before exec: it gets only the three
// standard streams.

#include "winhost/process_launch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <tuple>

#include "base/posix/unique_fd.h"
#include "winhost/posix/launcher_thread.h"
#include "winhost/posix/pidfd.h"

extern char** environ;

namespace pellora::winhost {
namespace {

Result<std::string> ResolveProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return Fail(Error::FromErrno(ENOENT));
}

// Everything the child needs, made before the fork.
struct Prepared {
  std::string path;
  int program = -1;  // a held-open executable to run instead of path
  std::vector<std::string> strings;
  std::vector<char*> argv;
  const char* dir = nullptr;
  ChildLife life = ChildLife::kBound;
  pid_t parent = 0;
  int in = -1, out = -1, err = -1;  // the child's standard streams
  int report = -1;                  // errno of a failed start goes here
};

[[noreturn]] void Report(int fd, int err) {
  while (::write(fd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void StartChild(const Prepared& p) {
  if (p.life == ChildLife::kBound) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Report(p.report, errno);
    if (::getppid() != p.parent) ::_exit(127);  // the program ended before the signal was armed
    ::setpgid(0, 0);
  } else {
    ::setsid();
    if (p.life == ChildLife::kDetached) {
      pid_t grandchild = ::fork();
      if (grandchild < 0) Report(p.report, errno);
      if (grandchild > 0) ::_exit(0);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  if (::dup2(p.in, 0) < 0 || ::dup2(p.out, 1) < 0 || ::dup2(p.err, 2) < 0) Report(p.report, errno);
  // Descriptors that a library or the program's own parent left inheritable
  // do not reach the child either.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  if (p.dir != nullptr && ::chdir(p.dir) != 0) Report(p.report, errno);
  if (p.program >= 0) {
    ::fexecve(p.program, p.argv.data(), environ);
  } else {
    ::execve(p.path.c_str(), p.argv.data(), environ);
  }
  Report(p.report, errno);
}

Result<UniqueFd> OpenStream(const std::string& file) {
  UniqueFd fd(file.empty() ? ::open("/dev/null", O_RDWR | O_CLOEXEC)
                           : ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Fail(Error::FromErrno(errno));
  return fd;
}

Result<> MakePipe(UniqueFd& read, UniqueFd& write) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail(Error::FromErrno(errno));
  read.Reset(fds[0]);
  write.Reset(fds[1]);
  return {};
}

// Forks and waits for the exec: the report pipe closes on a successful exec
// and carries errno otherwise.
Result<uint32_t> ForkAndExec(const Prepared& p, int reportRead) {
  pid_t pid = ::fork();
  if (pid == 0) StartChild(p);
  if (pid < 0) {
    int err = errno;
    ::close(p.report);
    return Fail(Error::FromErrno(err));
  }
  if (p.life == ChildLife::kBound) ::setpgid(pid, pid);  // also here, so a Job never sees it unset
  ::close(p.report);
  int err = 0;
  ssize_t n;
  while ((n = ::read(reportRead, &err, sizeof err)) < 0 && errno == EINTR) {
  }
  if (p.life == ChildLife::kDetached || n == sizeof err) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (n == sizeof err) return Fail(Error::FromErrno(err));
  return p.life == ChildLife::kDetached ? 0u : static_cast<uint32_t>(pid);
}

// The program, its argument vector (the name as given, then the arguments)
// and the settings that need no descriptor.
Result<> PrepareProgram(const LaunchSpec& launch, Prepared& p) {
  if (launch.Program >= 0) {
    p.program = static_cast<int>(launch.Program);
  } else {
    auto path = ResolveProgram(launch.Path);
    if (!path) return Fail(path.error());
    p.path = *path;
  }
  p.strings.push_back(launch.Path);
  p.strings.insert(p.strings.end(), launch.Args.begin(), launch.Args.end());
  for (auto& s : p.strings) p.argv.push_back(s.data());
  p.argv.push_back(nullptr);
  p.dir = launch.Dir.empty() ? nullptr : launch.Dir.c_str();
  p.life = launch.Life;
  p.parent = ::getpid();
  return {};
}

}  // namespace

Result<Child> Launch(const LaunchSpec& launch) {
  Prepared p;
  if (auto prepared = PrepareProgram(launch, p); !prepared) return Fail(prepared.error());

  auto devnull = OpenStream("");
  auto errFile = OpenStream(launch.StderrFile);
  if (!devnull || !errFile) return Fail(!devnull ? devnull.error() : errFile.error());
  UniqueFd inRead, inWrite, outRead, outWrite, reportRead, reportWrite;
  for (auto [wanted, r, w] : {std::tuple{launch.PipeStdin, &inRead, &inWrite},
                              {launch.PipeStdout, &outRead, &outWrite},
                              {true, &reportRead, &reportWrite}}) {
    if (!wanted) continue;
    if (auto made = MakePipe(*r, *w); !made) return Fail(made.error());
  }
  p.in = launch.PipeStdin ? inRead.get() : devnull->get();
  p.out = launch.PipeStdout ? outWrite.get() : devnull->get();
  p.err = launch.StderrToStdout ? p.out : errFile->get();
  p.report = reportWrite.Release();  // closed by ForkAndExec after the fork

  Result<uint32_t> pid = 0u;
  RunOnLauncherThread([&] { pid = ForkAndExec(p, reportRead.get()); });
  if (!pid) return Fail(pid.error());
  Child child;
  child.Pid = *pid;
  if (launch.PipeStdin) child.Stdin = PipeEnd(inWrite.Release());
  if (launch.PipeStdout) child.Stdout = PipeEnd(outRead.Release());
  return child;
}

Result<int> WaitChild(uint32_t pid) {
  // 0 (a detached child) would wait for any child of the group.
  if (pid == 0 || pid > INT32_MAX) return Fail(Error::FromErrno(ECHILD));
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
    if (errno != EINTR) return Fail(Error::FromErrno(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result<int> WaitChildFor(uint32_t pid, std::chrono::milliseconds limit) {
  if (pid == 0 || pid > INT32_MAX) return Fail(Error::FromErrno(ECHILD));
  UniqueFd process = OpenPidfd(static_cast<pid_t>(pid));
  if (process) {
    // A pidfd becomes readable when its process has ended.
    pollfd entry{process.get(), POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      const int ready = ::poll(&entry, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (ready > 0) break;
      if (ready == 0) return Fail(Error::FromErrno(ETIMEDOUT));
      if (errno != EINTR) return Fail(Error::FromErrno(errno));
    }
  }
  return WaitChild(pid);
}

Result<> KillChild(uint32_t pid) {
  if (pid == 0 || pid > INT32_MAX) return Fail(Error::FromErrno(ESRCH));
  UniqueFd process = OpenPidfd(static_cast<pid_t>(pid));
  if (!process) return Fail(Error::FromErrno(errno));
  // The pidfd pins the child, so the group number below is still its own.
  const pid_t id = static_cast<pid_t>(pid);
  if (::getpgid(id) == id && ::killpg(id, SIGKILL) == 0) return {};
  if (SignalPidfd(process.get(), SIGKILL) == 0 || errno == ESRCH) return {};
  return Fail(Error::FromErrno(errno));
}

}  // namespace pellora::winhost
