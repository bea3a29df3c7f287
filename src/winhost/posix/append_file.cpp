#include "winhost/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pellora::winhost {

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<AppendFile> AppendFile::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(Error::FromErrno(errno));
  AppendFile file;
  file.handle_ = fd;
  return file;
}

Result<> AppendFile::Append(std::string_view bytes) const {
  ssize_t n;
  while ((n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size())) < 0 && errno == EINTR) {
  }
  if (n < 0) return Fail(Error::FromErrno(errno));
  if (static_cast<std::size_t>(n) != bytes.size()) return Fail(Error::FromErrno(EIO));
  return {};
}

Result<> ClearFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(Error::FromErrno(errno));
  ::close(fd);
  return {};
}

}  // namespace pellora::winhost
