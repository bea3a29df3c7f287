#pragma once

// Process file descriptors: a handle on one process that a reused process id
// cannot redirect.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/posix/unique_fd.h"

namespace pellora::winhost {

// A pidfd for `pid` (close-on-exec), or an empty one with errno set.
inline UniqueFd OpenPidfd(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

// Sends `signal` to the pinned process; 0 on success, -1 with errno (ESRCH
// once it has ended).
inline int SignalPidfd(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace pellora::winhost
