#pragma once

// The handshake messages a TLS 1.3 server sends, parsed from untrusted
// bytes: ServerHello, EncryptedExtensions, Certificate, CertificateVerify
// and Finished, and the buffer that cuts the handshake stream (which
// records may split or join at any byte) into whole messages. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::proxycore::transport::tls13 {

enum HandshakeType : uint8_t {
  kServerHelloType = 2,
  kNewSessionTicketType = 4,
  kEncryptedExtensionsType = 8,
  kCertificateType = 11,
  kCertificateRequestType = 13,
  kCertificateVerifyType = 15,
  kFinishedType = 20,
  kKeyUpdateType = 24,
  kCompressedCertificateType = 25,
};

struct HandshakeMessage {
  uint8_t type = 0;
  std::string body;
  std::string whole;  // type, length and body: what the transcript hashes
};

// Collects handshake bytes and hands out whole messages. A message longer
// than `kMaxHandshakeMessage` is refused.
class HandshakeBuffer {
 public:
  static constexpr std::size_t kMaxHandshakeMessage = 256 * 1024;

  void Add(std::string_view bytes) { data_ += bytes; }
  // The next whole message; nullopt when more bytes are needed. Sets
  // `malformed` for a message over the limit.
  std::optional<HandshakeMessage> Next(bool& malformed);
  bool empty() const { return data_.empty(); }

 private:
  std::string data_;
};

struct ServerHello {
  std::string random;
  std::string session_id;
  uint16_t cipher_suite = 0;
  uint16_t version = 0;  // from supported_versions; 0 when absent (TLS 1.2 or older)
  uint16_t key_share_group = 0;
  std::string key_share;
  bool hello_retry = false;  // a HelloRetryRequest, recognised by its random
};
std::optional<ServerHello> ParseServerHello(std::string_view body);

// The ALPN protocol the server selected (empty when none); nullopt when
// the extensions do not parse.
std::optional<std::string> ParseEncryptedExtensions(std::string_view body);

// The certificates of a Certificate message, leaf first, in DER.
std::optional<std::vector<std::string>> ParseCertificate(std::string_view body);

struct CertificateVerify {
  uint16_t scheme = 0;
  std::string signature;
};
std::optional<CertificateVerify> ParseCertificateVerify(std::string_view body);

// KeyUpdate's request_update flag; nullopt when the body is not one byte of
// 0 or 1.
std::optional<bool> ParseKeyUpdate(std::string_view body);

}  // namespace pellora::proxycore::transport::tls13
