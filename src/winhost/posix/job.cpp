// Jobs on Linux: each member is a bound child that leads its own process
// group. Close kills the groups with SIGKILL; the parent-death signal armed at
// start covers the program's own end.
//
// A group is killed through its number. The number cannot be handed to a new
// process while the leader (even as an unreaped zombie) or any member of the
// group is left. Once the leader was reaped, a live process carrying that
// number can only be a stranger that reused it, and is left alone.

#include "winhost/job.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "winhost/posix/pidfd.h"

namespace pellora::winhost {
namespace {

// The parent process id from /proc/<pid>/stat ("pid (comm) state ppid ...").
pid_t ParentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  int ppid = -1;
  if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

}  // namespace

Job::Job(Job&& other) noexcept
    : open_(std::exchange(other.open_, false)), members_(std::exchange(other.members_, {})) {}

Job& Job::operator=(Job&& other) noexcept {
  if (this != &other) {
    (void)Close();
    open_ = std::exchange(other.open_, false);
    members_ = std::exchange(other.members_, {});
  }
  return *this;
}

Job::~Job() { (void)Close(); }

Result<Job> NewJob() {
  Job job;
  job.open_ = true;
  return job;
}

Result<> Job::Attach(uint32_t pid) {
  if (!open_) return Fail(Error::FromErrno(EBADF));
  const auto id = static_cast<pid_t>(pid);
  UniqueFd pidfd = OpenPidfd(id);
  if (!pidfd) return Fail(Error::FromErrno(errno));
  // Checked after the pidfd is open: if the process still runs now, the
  // answers below were about it and not about a reuse of its number.
  // A bound child leads its own group inside this program's session; an
  // outliving one leads a session of its own.
  if (ParentOf(id) != ::getpid() || ::getpgid(id) != id || ::getsid(id) == id) return Fail(Error::FromErrno(EPERM));
  if (SignalPidfd(pidfd.get(), 0) != 0) return Fail(Error::FromErrno(errno));
  members_.push_back({pidfd.Release(), id});
  return {};
}

Result<> Job::Close() {
  if (!open_) return {};
  open_ = false;
  int failure = 0;
  for (const Member& m : members_) {
    const bool leaderGone = SignalPidfd(m.pidfd, 0) != 0;
    const bool numberReused = leaderGone && ::kill(m.pgid, 0) == 0;
    if (!numberReused && ::killpg(m.pgid, SIGKILL) != 0 && errno != ESRCH && failure == 0) failure = errno;
    ::close(m.pidfd);
  }
  members_.clear();
  if (failure != 0) return Fail(Error::FromErrno(failure));
  return {};
}

}  // namespace pellora::winhost
