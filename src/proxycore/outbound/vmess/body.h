#pragma once

// VMess body chunks, with the options every VMess client sends: chunk
// stream, length masking and padding. Pure: no I/O.
//
// Per direction, a SHAKE128 stream of the body IV yields two 16-bit words
// per chunk: the first (mod 64) is the padding length P, the second masks
// the length. A chunk is
//   LENGTH(2, big endian, XOR mask) = sealed size + P
//   payload sealed under the body key, nonce COUNT(2, big endian) || IV[2..12)
//   P random bytes
// COUNT starts at 0. A chunk with an empty payload ends the stream.

#include <optional>
#include <string>
#include <string_view>

#include "proxycore/crypto/aead.h"

namespace pellora::proxycore::outbound::vmess {

inline constexpr std::size_t kMaxChunkPayload = 16 * 1024;

// The cipher of a body direction: AES-128-GCM with the 16-byte key, or
// ChaCha20-Poly1305 with MD5(key) || MD5(MD5(key)).
crypto::AeadCipher BodyCipher(uint8_t security, std::string_view key16);

// The SHAKE128 output of a body IV, read two bytes at a time.
class ShakeWords {
 public:
  explicit ShakeWords(std::string_view iv16) : seed_(iv16) {}
  uint16_t Next();

 private:
  std::string seed_;
  std::string output_;  // a prefix of the XOF output, regrown when used up
  std::size_t pos_ = 0;
};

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

  crypto::AeadCipher cipher_;
  std::string nonce_;
  uint16_t count_ = 0;
  ShakeWords words_;
};

class ChunkOpener {
 public:
  // What follows a chunk's length: `size` bytes, the last `padding` of them
  // padding.
  struct Frame {
    std::size_t size = 0;
    std::size_t padding = 0;
  };

  ChunkOpener(uint8_t security, std::string_view key16, std::string_view iv16);
  // Unmasks the next chunk's 2 length bytes; nullopt when the chunk could
  // not hold a tag and its padding.
  std::optional<Frame> NextFrame(std::string_view length2);
  // Appends the payload of the frame's bytes to `out`; false when forged.
  bool Open(std::string_view bytes, const Frame& frame, std::string& out);

 private:
  crypto::AeadCipher cipher_;
  std::string nonce_;
  uint16_t count_ = 0;
  ShakeWords words_;
};

}  // namespace pellora::proxycore::outbound::vmess
