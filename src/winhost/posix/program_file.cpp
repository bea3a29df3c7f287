#include "winhost/program_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/sha256.h"

namespace pellora::winhost {

ProgramFile::ProgramFile(ProgramFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

ProgramFile& ProgramFile::operator=(ProgramFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ProgramFile::~ProgramFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<ProgramFile> ProgramFile::Open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Error::FromErrno(errno));
  ProgramFile file;
  file.path_ = path;
  file.handle_ = fd;
  return file;
}

Result<std::string> ProgramFile::Sha256Hex() const {
  Sha256Stream digest;
  char chunk[64 * 1024];
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(static_cast<int>(handle_), chunk, sizeof chunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::FromErrno(errno));
    if (n == 0) break;
    digest.Update({chunk, static_cast<std::size_t>(n)});
    offset += n;
  }
  return digest.FinishHex();
}

}  // namespace pellora::winhost
