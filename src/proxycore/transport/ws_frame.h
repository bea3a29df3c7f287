#pragma once

// WebSocket frames (RFC 6455) as a client sees them. Pure: no I/O.
//
//   byte 0: FIN (0x80), RSV1-3 (0x70, unused: no extension is negotiated),
//           opcode (0x0F)
//   byte 1: MASK (0x80), length (0x7F): 0-125, or 126 + 2-byte length, or
//           127 + 8-byte length, big endian
//   then the 4-byte masking key when MASK is set, then the payload.
//
// Frames from the server are never masked; frames from the client always
// are, with a fresh key each. Control frames (close, ping, pong) carry at
// most 125 bytes and are never fragmented.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellora::proxycore::transport::ws {

enum Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

using MaskKey = std::array<char, 4>;

// Appends the head of a final, masked client frame carrying `payload_size`
// bytes.
void AppendClientHead(Opcode opcode, uint64_t payload_size, const MaskKey& key, std::string& out);
// XORs `size` bytes with the key, as if they started `offset` bytes into
// the payload.
void Mask(char* data, std::size_t size, const MaskKey& key, std::size_t offset = 0);

// The Sec-WebSocket-Accept value a server must answer to `key`.
std::string AcceptValue(std::string_view key);

// Decodes the frames a server sends, in place: the payload of data frames
// (binary, text, continuation) moves to the front of the bytes it is given,
// with the heads and control frames taken out, so that many frames reach
// the reader in one read. Payloads may be split anywhere across calls.
class ServerFrameDecoder {
 public:
  struct Result {
    std::size_t payload = 0;   // data bytes now at the front of the input
    std::size_t consumed = 0;  // input bytes used; the rest starts an incomplete head or control frame
    bool bad = false;          // a protocol violation: the connection must end
  };

  // A frame head and its control payload fit in this many bytes; a caller
  // keeps at most this much between calls.
  static constexpr std::size_t kMaxKept = 10 + 125;

  Result Decode(char* data, std::size_t size);

  // The payload of a ping that has not been answered yet, once.
  bool TakePing(std::string& payload);
  // True once the server sent a close frame; nothing after it is decoded.
  bool closed() const { return closed_; }
  // The close frame's payload (its status code and reason), for the echo.
  const std::string& close_payload() const { return close_payload_; }

 private:
  uint64_t remaining_ = 0;  // payload bytes of the current data frame still to come
  bool ping_waiting_ = false;
  std::string ping_payload_;
  bool closed_ = false;
  std::string close_payload_;
};

}  // namespace pellora::proxycore::transport::ws
