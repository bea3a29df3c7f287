#pragma once

// Sealing for the current user: bytes that only the same user on the same
// machine can open again. The protected state files are built on it.

#include <string>
#include <string_view>

#include "base/error.h"

namespace pellora::winhost {

inline constexpr const char* kSealFailed = "DPAPI encryption failed";
inline constexpr const char* kUnsealFailed = "DPAPI decryption failed";

// The sealed form of `plaintext`, bound to `purpose` (for a protected state
// file, its base name); "DPAPI encryption failed" on any failure. Sealing
// the same bytes twice gives different blobs.
Result<std::string> SealForUser(std::string_view plaintext, std::string_view purpose);

// The plaintext of a blob sealed by SealForUser for this user on this
// machine with the same `purpose`. Any other input (another user's or
// machine's blob, one sealed for another purpose, a damaged or truncated
// one, a foreign file) gives "DPAPI decryption failed"; nothing is returned
// unless the blob's authentication tag was verified.
Result<std::string> UnsealForUser(std::string_view blob, std::string_view purpose);

}  // namespace pellora::winhost
