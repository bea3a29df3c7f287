#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "winhost/process_launch.h"

namespace pellora::winhost {
namespace {

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Writes with SIGPIPE held back for this thread, so a child that went away
// gives EPIPE instead of ending the program.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t n = ::write(fd, data, size);
  int err = errno;
  if (n < 0 && err == EPIPE) {
    timespec zero{};
    while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

}  // namespace

PipeEnd::PipeEnd(PipeEnd&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

void PipeEnd::Close() {
  if (handle_ >= 0) ::close(Fd(handle_));
  handle_ = -1;
}

Result<std::size_t> PipeEnd::Read(std::span<char> buffer) {
  while (true) {
    ssize_t n = ::read(Fd(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Fail(Error::FromErrno(errno));
  }
}

Result<> PipeEnd::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = WriteWithoutSigpipe(Fd(handle_), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::FromErrno(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace pellora::winhost
