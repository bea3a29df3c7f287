#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace pellora {

// SHA-256 of the bytes, as 32 raw bytes.
std::string Sha256(std::string_view bytes);
// SHA-256 of a file's contents, as 64 lower-case hex digits. Reads the file
// in chunks; a file that cannot be opened or read gives the system error.
Result<std::string> Sha256FileHex(const std::filesystem::path& path);

}  // namespace pellora
