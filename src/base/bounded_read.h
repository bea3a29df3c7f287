#pragma once

// Byte-limited reads: read at most limit + 1 bytes and refuse when there are
// more than `limit`, so an oversized input never fills memory.

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pellora {

inline constexpr const char* kSizeLimitExceeded = "size limit exceeded";

// Collects streamed bytes up to a limit. Once more than `limit` bytes were
// offered it is over the limit and keeps nothing more.
class BoundedBuffer {
 public:
  explicit BoundedBuffer(std::size_t limit) : limit_(limit) {}

  // Returns false once the total offered exceeds the limit.
  bool Append(std::string_view bytes);
  bool over_limit() const { return over_; }
  const std::string& data() const { return data_; }
  std::string Take() { return std::move(data_); }

 private:
  std::size_t limit_;
  bool over_ = false;
  std::string data_;
};

// The whole file if it holds at most `limit` bytes; "size limit exceeded"
// when it holds more; the system error when it cannot be opened or read.
Result<std::string> ReadFileBounded(const std::filesystem::path& path, std::size_t limit);

// The rest of an open stream, on the same terms.
Result<std::string> ReadStreamBounded(std::FILE* stream, std::size_t limit);

// The last `limit` bytes of a regular file (all of it when shorter); empty
// when it is missing, not a regular file or cannot be read.
std::string ReadFileTail(const std::filesystem::path& path, std::size_t limit);

}  // namespace pellora
