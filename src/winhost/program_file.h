#pragma once

// An executable held open from its check to its start. The digest is taken
// from the open file and the child runs that same open file (see
// LaunchSpec::Program), so a file swapped in at the path between the check
// and the start never runs.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace pellora::winhost {

class ProgramFile {
 public:
  ProgramFile() = default;
  ProgramFile(ProgramFile&& other) noexcept;
  ProgramFile& operator=(ProgramFile&& other) noexcept;
  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;
  ~ProgramFile();

  // Opens `path` for reading. Errors: the system error (ENOENT when missing).
  static Result<ProgramFile> Open(const std::filesystem::path& path);

  // SHA-256 of the whole file as 64 lower-case hex digits, read from the
  // open file. Errors: the system error of a failed read.
  Result<std::string> Sha256Hex() const;

  const std::filesystem::path& path() const { return path_; }
  // The platform handle of the open file; -1 when none is open.
  intptr_t handle() const { return handle_; }

 private:
  std::filesystem::path path_;
  intptr_t handle_ = -1;
};

}  // namespace pellora::winhost
