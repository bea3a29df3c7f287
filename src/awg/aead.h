#pragma once

// The AEAD ciphers of the protocol (libsodium): ChaCha20-Poly1305 (RFC 8439)
// with a 64-bit counter as the nonce, for the handshake fields and the
// transport messages, and XChaCha20-Poly1305 with a 24-byte nonce, for cookie
// replies. Sealing appends a 16-byte tag; both directions may work in place
// (`out` starting at the same byte as the input).

#include <cstdint>
#include <span>

#include "awg/curve25519.h"

namespace pellora::awg {

inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kExtendedNonceSize = 24;

// `out` holds plain.size() + kTagSize bytes. The 96-bit nonce is 32 zero bits
// followed by the counter in little-endian order.
void Seal(const Key& key, uint64_t counter, std::span<const uint8_t> plain, std::span<const uint8_t> ad,
          std::span<uint8_t> out);
// `out` holds sealed.size() - kTagSize bytes; false when the tag does not
// verify (or `sealed` is shorter than a tag), and `out` is then undefined.
bool Open(const Key& key, uint64_t counter, std::span<const uint8_t> sealed, std::span<const uint8_t> ad,
          std::span<uint8_t> out);

void SealExtended(const Key& key, std::span<const uint8_t, kExtendedNonceSize> nonce, std::span<const uint8_t> plain,
                  std::span<const uint8_t> ad, std::span<uint8_t> out);
bool OpenExtended(const Key& key, std::span<const uint8_t, kExtendedNonceSize> nonce, std::span<const uint8_t> sealed,
                  std::span<const uint8_t> ad, std::span<uint8_t> out);

}  // namespace pellora::awg
