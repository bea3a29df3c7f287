#pragma once

// Files named by a relative path beneath a root folder, for paths that come
// from configuration: neither "..", an absolute path nor a symbolic link at
// any level can take the access outside the root (such a path fails with
// kPathLeavesFolder). Only regular files are read, so a FIFO or a device in
// a file's place is refused instead of blocking the reader.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/regular_file.h"

namespace pellora {

inline constexpr const char* kPathLeavesFolder = "path leads outside its folder";

struct FileContents {
  std::string bytes;
  std::chrono::system_clock::time_point modified;
};

// root/relative if it holds at most `limit` bytes (else kSizeLimitExceeded).
Result<FileContents> ReadFileBeneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                                     std::size_t limit);

// ReplaceFileDurably for root/relative, creating missing folders (owner
// only) beneath the root on the way.
Result<> ReplaceFileBeneath(const std::filesystem::path& root, const std::filesystem::path& relative,
                            std::string_view bytes);

}  // namespace pellora
