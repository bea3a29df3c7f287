#pragma once

// Watching real processes in tests.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace pellora::winhost::testing {

// Whether process `pid` ends within `millis` (true also when it is gone
// already). Uses a pidfd, so a reused id does not count as alive.
inline bool EndsWithin(int pid, int millis) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;
  pollfd entry{fd, POLLIN, 0};
  bool ended = ::poll(&entry, 1, millis) > 0;
  ::close(fd);
  return ended;
}

inline bool Alive(int pid) { return !EndsWithin(pid, 0); }

}  // namespace pellora::winhost::testing
