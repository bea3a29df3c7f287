#pragma once

// Reading files that must be regular files: a FIFO, device, socket or folder
// planted in place of one is refused at once instead of blocking the reader
// or feeding it endless bytes, and a symbolic link in its place is never
// followed.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace pellora {

inline constexpr const char* kNotRegularFile = "not a regular file";

// The whole of `path` if it is a regular file of at most `limit` bytes.
// Errors: "not a regular file", "size limit exceeded" when it holds more (at
// most limit + 1 bytes are read), or the system error (ELOOP for a symbolic
// link, ENOENT for a missing file).
Result<std::string> ReadRegularFile(const std::filesystem::path& path, std::size_t limit);

}  // namespace pellora
