#pragma once

// TLS 1.3 records (RFC 8446 section 5): the 5-byte header, and the AEAD
// protection of one direction with its sequence number.
//
//   header:    type(1) legacy_version(2) length(2)
//   protected: type 23, body = AEAD(key, iv XOR seq, header,
//                                   content || real_type || zero padding)

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proxycore/crypto/aead.h"
#include "proxycore/transport/tls13/key_schedule.h"

namespace pellora::proxycore::transport::tls13 {

enum ContentType : uint8_t {
  kChangeCipherSpec = 20,
  kAlert = 21,
  kHandshake = 22,
  kApplicationData = 23,
};

inline constexpr std::size_t kRecordHeaderSize = 5;
inline constexpr std::size_t kMaxPlaintext = 16384;
// A protected record may carry 256 bytes of type, padding and tag more.
inline constexpr std::size_t kMaxCiphertext = kMaxPlaintext + 256;

struct RecordHeader {
  uint8_t type = 0;
  std::size_t length = 0;
};

// The header at the start of `bytes`; nullopt when fewer than 5 bytes are
// there. `malformed` is set for an unknown type or an over-long record.
std::optional<RecordHeader> ParseRecordHeader(std::string_view bytes, bool& malformed);

// Appends a plaintext record (the hello and the compatibility
// ChangeCipherSpec go out so).
void AppendPlainRecord(uint8_t type, std::string_view body, std::string& out, uint16_t version = 0x0303);

// The protection of one direction under one traffic secret.
class RecordProtection {
 public:
  RecordProtection(const CipherSuite& suite, std::string_view secret);

  // Appends the protected record of `content` (at most kMaxPlaintext bytes).
  void Seal(uint8_t type, std::string_view content, std::string& out);
  // Opens one protected record (`header` is its 5 bytes), appending the
  // content to `out` and setting `type`; false when it does not
  // authenticate or has no type.
  bool Open(std::string_view header, std::string_view body, std::string& out, uint8_t& type);

  // Moves to the next traffic secret (KeyUpdate).
  void Update();

 private:
  RecordProtection(const CipherSuite& suite, std::string_view secret, const TrafficKeys& keys);
  std::string Nonce() const;

  CipherSuite suite_;
  std::string secret_;
  crypto::AeadCipher cipher_;
  std::string iv_;
  uint64_t sequence_ = 0;
};

}  // namespace pellora::proxycore::transport::tls13
