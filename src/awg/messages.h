#pragma once

// Byte layouts of the four WireGuard messages, without the AmneziaWG padding
// that may precede them on the wire. Integers are little-endian. The first
// four bytes hold the message type: 1..4 in WireGuard, a value from the
// ranges h1..h4 with AmneziaWG (see obfuscation.h).
//
//   initiation  type | sender | ephemeral[32] | static[32+16] | timestamp[12+16] | mac1[16] | mac2[16]
//   response    type | sender | receiver | ephemeral[32] | empty[0+16] | mac1[16] | mac2[16]
//   cookie      type | receiver | nonce[24] | cookie[16+16]
//   transport   type | receiver | counter[8] | packet[n+16]

#include <cstddef>
#include <cstdint>
#include <span>

namespace pellora::awg {

struct InitiationLayout {
  static constexpr std::size_t kSender = 4, kEphemeral = 8, kStatic = 40, kTimestamp = 88, kMac1 = 116, kMac2 = 132,
                               kSize = 148;
};
struct ResponseLayout {
  static constexpr std::size_t kSender = 4, kReceiver = 8, kEphemeral = 12, kEmpty = 44, kMac1 = 60, kMac2 = 76,
                               kSize = 92;
};
struct CookieReplyLayout {
  static constexpr std::size_t kReceiver = 4, kNonce = 8, kCookie = 32, kSize = 64;
};
struct TransportLayout {
  static constexpr std::size_t kReceiver = 4, kCounter = 8, kPayload = 16, kMinSize = 32;
};

inline uint32_t ReadLe32(std::span<const uint8_t> bytes, std::size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}
inline uint64_t ReadLe64(std::span<const uint8_t> bytes, std::size_t at) {
  return ReadLe32(bytes, at) | (uint64_t{ReadLe32(bytes, at + 4)} << 32);
}
inline void WriteLe32(std::span<uint8_t> bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void WriteLe64(std::span<uint8_t> bytes, std::size_t at, uint64_t value) {
  WriteLe32(bytes, at, static_cast<uint32_t>(value));
  WriteLe32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace pellora::awg
