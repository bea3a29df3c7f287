#pragma once

// X25519 (RFC 7748): the static and ephemeral keys of the handshake and their
// Diffie-Hellman. Keys are 32 bytes; a private key is clamped when made.

#include <array>
#include <cstdint>
#include <optional>

namespace pellora::awg {

inline constexpr std::size_t kKeySize = 32;
using Key = std::array<uint8_t, kKeySize>;

// A fresh private key from the system's random source, clamped.
Key GeneratePrivateKey();
Key PublicKey(const Key& private_key);
// X25519(private, public); nullopt when the result is all zeros, which a
// public key of small order gives.
std::optional<Key> SharedSecret(const Key& private_key, const Key& public_key);

bool IsZero(const Key& key);

}  // namespace pellora::awg
