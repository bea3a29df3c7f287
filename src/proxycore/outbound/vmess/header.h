#pragma once

// The VMess request and response headers in their AEAD form (alterId 0).
// Pure: no I/O; time and randomness come in as arguments.
//
// Request on the wire:
//   AUTH_ID(16) = AES-128(KDF16(cmd key, "AES Auth ID Encryption"),
//                         time(8) random(4) crc32(4))
//   sealed length(2 + 16) | connection nonce(8) | sealed instruction
// The instruction (sealed with keys derived from cmd key, auth id, nonce):
//   VER=1 BODY_IV(16) BODY_KEY(16) RESPONSE_AUTH OPTIONS PADLEN<<4|SECURITY
//   0 CMD ADDR(V2Ray form) PADDING FNV1A32
// Response: sealed length(2 + 16) | sealed header (RESPONSE_AUTH OPTIONS CMD
// CMDLEN ...), keyed from SHA-256 of the body key and IV.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/stream.h"

namespace pellora::proxycore::outbound::vmess {

inline constexpr uint8_t kCommandTcp = 0x01;
inline constexpr uint8_t kCommandUdp = 0x02;
inline constexpr uint8_t kOptionChunkStream = 0x01;
inline constexpr uint8_t kOptionChunkMasking = 0x04;
inline constexpr uint8_t kOptionGlobalPadding = 0x08;
// What the body framing (body.h) implements, and every client sends.
inline constexpr uint8_t kBodyOptions = kOptionChunkStream | kOptionChunkMasking | kOptionGlobalPadding;
inline constexpr uint8_t kSecurityAes128Gcm = 0x03;
inline constexpr uint8_t kSecurityChaCha20Poly1305 = 0x04;

// MD5(uuid || "c48619fe-8f02-49e0-b9e9-edf763e17e21").
std::string CmdKey(std::string_view uuid);

std::string AuthId(std::string_view cmd_key, int64_t unix_time, std::string_view random4);

struct Instruction {
  std::string body_iv;   // 16 bytes
  std::string body_key;  // 16 bytes
  uint8_t response_auth = 0;
  uint8_t options = kBodyOptions;
  uint8_t security = kSecurityAes128Gcm;
  uint8_t command = kCommandTcp;
  net::Target target;
  std::string padding;  // 0..15 bytes
};

// The instruction's plaintext with its FNV-1a checksum; nullopt when the
// target cannot be written.
std::optional<std::string> EncodeInstruction(const Instruction& instruction);

// The whole request header for an instruction plaintext.
std::string SealRequestHeader(std::string_view cmd_key, std::string_view auth_id, std::string_view connection_nonce,
                              std::string_view instruction);

// Response keys: SHA-256 of the request body key and IV, cut to 16 bytes.
struct ResponseKeys {
  std::string key;
  std::string iv;
};
ResponseKeys DeriveResponseKeys(std::string_view body_key, std::string_view body_iv);

// The size of the sealed response header that follows (tag included);
// nullopt when forged.
std::optional<std::size_t> OpenResponseLength(const ResponseKeys& keys, std::string_view sealed18);
// True when the sealed header opens and answers `response_auth`.
bool OpenResponseHeader(const ResponseKeys& keys, std::string_view sealed, uint8_t response_auth);

}  // namespace pellora::proxycore::outbound::vmess
