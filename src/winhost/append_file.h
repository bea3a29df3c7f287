#pragma once

// A file that records are appended to, each with one write, so that writers
// sharing it (threads of this program or other processes) never split each
// other's records.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace pellora::winhost {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Opens `path` for appending, creating it readable by its owner only and
  // never through a symbolic link. Errors: the system error.
  static Result<AppendFile> Open(const std::filesystem::path& path);

  bool is_open() const { return handle_ >= 0; }
  // Appends `bytes` with one write. Errors: the system error (EIO when the
  // system took only part of it). Safe from any thread.
  Result<> Append(std::string_view bytes) const;

 private:
  intptr_t handle_ = -1;
};

// Empties the file at `path` in place (creating it owner-only when missing,
// never through a symbolic link), so that appenders holding it open go on
// writing into it. Errors: the system error.
Result<> ClearFile(const std::filesystem::path& path);

}  // namespace pellora::winhost
