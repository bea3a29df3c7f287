#pragma once

// BLAKE2s (RFC 7693) as the handshake uses it: the hash, the keyed MAC with
// a 16-byte output (mac1, mac2, cookies), HMAC over BLAKE2s-256 and the
// HKDF-style key derivation built on it. Backed by OpenSSL 3.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "awg/curve25519.h"

namespace pellora::awg {

using Bytes = std::span<const uint8_t>;
using Mac = std::array<uint8_t, 16>;

// BLAKE2s-256 of the concatenation of `parts`.
Key Hash(std::initializer_list<Bytes> parts);
// Keyed BLAKE2s with a 16-byte output; the key is 1..32 bytes.
Mac KeyedMac(Bytes key, Bytes data);
// HMAC-BLAKE2s-256 (RFC 2104 with a 64-byte block).
Key Hmac(const Key& key, std::initializer_list<Bytes> parts);

// Kdf_n(key, input): t0 = Hmac(key, input), t1 = Hmac(t0, 0x1),
// t_i = Hmac(t0, t_{i-1} || i); fills `out` with t1..t_n (n = 1..3).
void Kdf(const Key& key, Bytes input, std::span<Key> out);

}  // namespace pellora::awg
