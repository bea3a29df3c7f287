// The instance lock on Linux: flock on instance.lock in the data folder. The
// descriptor is close-on-exec, so no child (core, worker, guardian) keeps
// the lock after this instance ends.

#include "winhost/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pellora::winhost {

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<InstanceLock> InstanceLock::Take(const std::filesystem::path& dataDir) {
  const auto path = dataDir / kInstanceLockFile;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(Error::FromErrno(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno == EWOULDBLOCK ? EEXIST : errno;
    ::close(fd);
    return Fail(Error::FromErrno(err));
  }
  return InstanceLock(fd);
}

}  // namespace pellora::winhost
