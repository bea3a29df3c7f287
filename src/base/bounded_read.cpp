#include "base/bounded_read.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace pellora {

bool BoundedBuffer::Append(std::string_view bytes) {
  if (over_) return false;
  if (bytes.size() > limit_ - data_.size()) {
    over_ = true;
    data_.clear();
    return false;
  }
  data_.append(bytes);
  return true;
}

namespace {

struct Closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<std::string> ReadFileBounded(const std::filesystem::path& path, std::size_t limit) {
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return Fail(Error::FromErrno(errno));
  return ReadStreamBounded(file.get(), limit);
}

Result<std::string> ReadStreamBounded(std::FILE* stream, std::size_t limit) {
  BoundedBuffer buffer(limit);
  char chunk[64 * 1024];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, stream)) {
    if (!buffer.Append({chunk, n})) return Fail(kSizeLimitExceeded);
  }
  if (std::ferror(stream)) return Fail(Error::FromErrno(errno ? errno : EIO));
  return buffer.Take();
}

std::string ReadFileTail(const std::filesystem::path& path, std::size_t limit) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return "";
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rbe"));
  if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return "";
  const long size = std::ftell(file.get());
  const long start = size > static_cast<long>(limit) ? size - static_cast<long>(limit) : 0;
  if (size < 0 || std::fseek(file.get(), start, SEEK_SET) != 0) return "";
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  tail.resize(std::fread(tail.data(), 1, tail.size(), file.get()));
  return std::ferror(file.get()) ? "" : tail;
}

}  // namespace pellora
