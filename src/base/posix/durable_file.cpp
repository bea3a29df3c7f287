#include "base/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix/durable_file.h"
#include "base/posix/regular_file.h"
#include "base/posix/unique_fd.h"

namespace pellora {
namespace {

Result<> WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::FromErrno(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A root process writing into a user's folder (a pkexec restart) gives the
// file to the folder's owner, so that the user's own runs can read it.
Result<> MatchFolderOwner(int fd, int folder_fd) {
  struct stat folder {};
  if (::geteuid() != 0 || ::fstat(folder_fd, &folder) != 0 || folder.st_uid == 0) return {};
  if (::fchown(fd, folder.st_uid, folder.st_gid) != 0) return Fail(Error::FromErrno(errno));
  return {};
}

}  // namespace

Result<> ReplaceFileInFolder(int folder_fd, const std::string& name, std::string_view bytes) {
  const std::string temp = name + ".incoming";
  // Non-blocking, so that a FIFO in the temporary file's place fails
  // (ENXIO, or as not a regular file) instead of waiting for a reader.
  UniqueFd opened(
      ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!opened) return Fail(Error::FromErrno(errno));
  auto regular = RequireRegularFile(std::move(opened));
  if (!regular) return Fail(regular.error());
  UniqueFd file = std::move(*regular);
  // A leftover temporary file keeps its old mode through O_TRUNC.
  if (::fchmod(file.get(), 0600) != 0) return Fail(Error::FromErrno(errno));
  if (auto owner = MatchFolderOwner(file.get(), folder_fd); !owner) return owner;
  if (auto written = WriteAll(file.get(), bytes); !written) return written;
  if (::fsync(file.get()) != 0) return Fail(Error::FromErrno(errno));
  file.Reset();
  if (::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0) return Fail(Error::FromErrno(errno));
  if (::fsync(folder_fd) != 0) return Fail(Error::FromErrno(errno));
  return {};
}

Result<> ReplaceFileDurably(const std::filesystem::path& path, std::string_view bytes) {
  auto parent = path.parent_path();
  if (parent.empty()) parent = ".";
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return Fail(Error::FromErrno(errno));
  return ReplaceFileInFolder(folder.get(), path.filename().string(), bytes);
}

}  // namespace pellora
