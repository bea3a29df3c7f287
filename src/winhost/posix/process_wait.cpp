#include "winhost/process_wait.h"

#include <poll.h>

#include <cerrno>
#include <climits>

#include "winhost/posix/pidfd.h"

namespace pellora::winhost {

void WaitForProcessEnd(uint32_t pid) {
  if (pid == 0 || pid > INT_MAX) return;
  UniqueFd process = OpenPidfd(static_cast<pid_t>(pid));
  if (!process) return;
  pollfd entry{process.get(), POLLIN, 0};
  // A pidfd becomes readable when its process has ended.
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace pellora::winhost
