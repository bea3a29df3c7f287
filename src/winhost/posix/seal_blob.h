#pragma once

// The sealed blob on Linux, a pure byte layout:
//
//   "PLSB" | version 0x02 | 12-byte random nonce | AES-256-GCM ciphertext | 16-byte tag
//
// The associated data is the 5-byte header followed by the machine
// identifier and the purpose, each preceded by its length (4 bytes, big
// endian), so a blob opens only with the same key on the same machine for
// the same purpose, and a changed header fails the tag.

#include <optional>
#include <string>
#include <string_view>

namespace pellora::winhost {

inline constexpr std::size_t kSealKeySize = 32;

// Seals `plaintext` with `key` (32 bytes) and `nonce` (12 bytes); nullopt
// when the cipher fails or an input has the wrong size.
std::optional<std::string> SealBlob(std::string_view key, std::string_view machineId, std::string_view purpose,
                                    std::string_view nonce, std::string_view plaintext);

// Opens a blob; nullopt for a wrong header, size, key, machine, purpose or
// tag.
std::optional<std::string> OpenBlob(std::string_view key, std::string_view machineId, std::string_view purpose,
                                    std::string_view blob);

}  // namespace pellora::winhost
