#pragma once

// VMess body chunks ("chunk stream" option, plain length): each chunk is
// LENGTH(2, big endian, sealed size) then the payload sealed under the body
// key with nonce COUNT(2, big endian) || IV[2..12), COUNT starting at 0 per
// direction. A chunk with an empty payload ends the stream. Pure: no I/O.

#include <optional>
#include <string>
#include <string_view>

#include "proxycore/outbound/crypto/aead.h"

namespace pellora::proxycore::vmess {

inline constexpr std::size_t kMaxChunkPayload = 16 * 1024;

// The cipher of a body direction: AES-128-GCM with the 16-byte key, or
// ChaCha20-Poly1305 with MD5(key) || MD5(MD5(key)).
AeadCipher BodyCipher(uint8_t security, std::string_view key16);

class ChunkSealer {
 public:
  ChunkSealer(uint8_t security, std::string_view key16, std::string_view iv16);
  // Appends `payload` as chunks of at most kMaxChunkPayload; an empty
  // payload appends the end-of-stream chunk.
  void Seal(std::string_view payload, std::string& out);
  // Appends `payload` as exactly one chunk (a datagram); false when it does
  // not fit the length field.
  bool SealWhole(std::string_view payload, std::string& out);

 private:
  void SealOne(std::string_view payload, std::string& out);

  AeadCipher cipher_;
  std::string nonce_;
  uint16_t count_ = 0;
};

class ChunkOpener {
 public:
  ChunkOpener(uint8_t security, std::string_view key16, std::string_view iv16);
  // The sealed size of the chunk from its 2 length bytes; nullopt when
  // smaller than a tag.
  static std::optional<std::size_t> SealedSize(std::string_view length2);
  // Appends the chunk's payload to `out`; false when forged.
  bool Open(std::string_view sealed, std::string& out);

 private:
  AeadCipher cipher_;
  std::string nonce_;
  uint16_t count_ = 0;
};

}  // namespace pellora::proxycore::vmess
