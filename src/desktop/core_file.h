#pragma once

// The proxy core's executable, checked against the digest the program was
// built with. The check hashes the open file and hands that open file on, so
// what starts is exactly what was hashed.

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "winhost/program_file.h"

namespace pellora::desktop {

inline constexpr const char* kCoreFileMissing = "core file missing";
inline constexpr const char* kCoreChecksumMismatch = "core checksum mismatch";

// Opens `path` and compares its SHA-256 (64 lower-case hex digits) with
// `expected` byte for byte, letter case included. Errors: "core file
// missing" when it cannot be opened, the read error, "core checksum
// mismatch".
Result<winhost::ProgramFile> verify(const std::filesystem::path& path, std::string_view expected);

}  // namespace pellora::desktop
