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

Result<std::string> ReadFileBounded(const std::filesystem::path& path, std::size_t limit) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "rbe"));
  if (!file) return Fail(Error::FromErrno(errno));
  BoundedBuffer buffer(limit);
  char chunk[64 * 1024];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get())) {
    if (!buffer.Append({chunk, n})) return Fail(kSizeLimitExceeded);
  }
  if (std::ferror(file.get())) return Fail(Error::FromErrno(errno ? errno : EIO));
  return buffer.Take();
}

}  // namespace pellora
