#include "base/posix/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/bounded_read.h"

namespace pellora {
namespace {

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<UniqueFd> OpenRegularFile(int dirFd, const char* name) {
  UniqueFd file(::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return Fail(Error::FromErrno(errno));
  return RequireRegularFile(std::move(file));
}

Result<UniqueFd> RequireRegularFile(UniqueFd file) {
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Fail(Error::FromErrno(errno));
  if (!S_ISREG(st.st_mode)) return Fail(kNotRegularFile);
  // O_NONBLOCK was only for the open; reads wait as usual.
  if (::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return Fail(Error::FromErrno(errno));
  }
  return file;
}

Result<std::string> ReadOpenFile(UniqueFd file, std::size_t limit) {
  std::unique_ptr<std::FILE, Closer> stream(::fdopen(file.get(), "rb"));
  if (!stream) return Fail(Error::FromErrno(errno));
  file.Release();
  return ReadStreamBounded(stream.get(), limit);
}

Result<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t limit) {
  auto file = OpenRegularFile(AT_FDCWD, path.c_str());
  if (!file) return Fail(file.error());
  return ReadOpenFile(std::move(*file), limit);
}

}  // namespace pellora
