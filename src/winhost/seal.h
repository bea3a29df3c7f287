#pragma once

// Sealing for the current user: bytes that only the same user on the same
// machine can open again. The protected state files are built on it.

#include <string>
#include <string_view>

#include "base/error.h"

namespace pellora::winhost {

inline constexpr const char* kSealFailed = "DPAPI encryption failed";
inline constexpr const char* kUnsealFailed = "DPAPI decryption failed";

// The sealed form of `plaintext`; "DPAPI encryption failed" on any failure.
// Sealing the same bytes twice gives different blobs.
Result<std::string> SealForUser(std::string_view plaintext);

// The plaintext of a blob sealed by SealForUser for this user on this
// machine. Any other input (another user's or machine's blob, a damaged or
// truncated one, a foreign file) gives "DPAPI decryption failed"; nothing is
// returned unless the blob's authentication tag was verified.
Result<std::string> UnsealForUser(std::string_view blob);

}  // namespace pellora::winhost
