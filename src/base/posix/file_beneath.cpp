#include "base/file_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix/durable_file.h"
#include "base/posix/regular_file.h"
#include "base/posix/unique_fd.h"

namespace pellora {
namespace {

// openat2 with resolution confined to `folder_fd`: "..", absolute paths and
// symbolic links that lead out of it fail with EXDEV.
int OpenBeneath(int folder_fd, const char* path, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  do {
    fd = ::syscall(SYS_openat2, folder_fd, path, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  return static_cast<int>(fd);
}

Error PathError(int error) { return error == EXDEV ? Error(kPathLeavesFolder) : Error::FromErrno(error); }

// The folder that holds `relative`, reached one component at a time beneath
// `root`; missing ones are created when `create` is set.
Result<UniqueFd> OpenParent(const std::filesystem::path& root, const std::filesystem::path& relative, bool create) {
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return Fail(Error::FromErrno(errno));
  for (const auto& part : relative.parent_path()) {
    if (part == ".") continue;
    if (create && ::mkdirat(folder.get(), part.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail(Error::FromErrno(errno));
    }
    UniqueFd next(OpenBeneath(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY));
    if (!next) return Fail(PathError(errno));
    folder = std::move(next);
  }
  return folder;
}

}  // namespace

Result<FileContents> ReadFileBeneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                     std::size_t limit) {
  auto folder = OpenParent(root, relative, false);
  if (!folder) return Fail(folder.error());
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  UniqueFd opened(OpenBeneath(folder->get(), relative.filename().c_str(), O_RDONLY | O_NONBLOCK));
  if (!opened) return Fail(PathError(errno));
  auto file = RequireRegularFile(std::move(opened));
  if (!file) return Fail(file.error());
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return Fail(Error::FromErrno(errno));
  auto bytes = ReadOpenFile(std::move(*file), limit);
  if (!bytes) return Fail(bytes.error());
  const auto modified = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return FileContents{
      std::move(*bytes),
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(modified))};
}

Result<> ReplaceFileBeneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                            std::string_view bytes) {
  auto folder = OpenParent(root, relative, true);
  if (!folder) return Fail(folder.error());
  return ReplaceFileInFolder(folder->get(), relative.filename().string(), bytes);
}

}  // namespace pellora
