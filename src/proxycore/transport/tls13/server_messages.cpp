#include "proxycore/transport/tls13/server_messages.h"

#include "base/hex.h"
#include "proxycore/transport/tls13/byte_reader.h"

namespace pellora::proxycore::transport::tls13 {

namespace {

// SHA-256 of "HelloRetryRequest": the random of every HelloRetryRequest.
constexpr std::string_view kHelloRetryRandom = "cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c";

constexpr uint16_t kSupportedVersions = 0x002b;
constexpr uint16_t kKeyShare = 0x0033;
constexpr uint16_t kAlpn = 0x0010;

}  // namespace

std::optional<HandshakeMessage> HandshakeBuffer::Next(bool& malformed) {
  malformed = false;
  if (data_.size() < 4) return std::nullopt;
  ByteReader head(std::string_view(data_).substr(0, 4));
  uint8_t type = head.U8();
  std::size_t size = head.U24();
  if (size > kMaxHandshakeMessage) {
    malformed = true;
    return std::nullopt;
  }
  if (data_.size() < 4 + size) return std::nullopt;
  HandshakeMessage message{type, data_.substr(4, size), data_.substr(0, 4 + size)};
  data_.erase(0, 4 + size);
  return message;
}

std::optional<ServerHello> ParseServerHello(std::string_view body) {
  ByteReader reader(body);
  ServerHello hello;
  reader.U16();
  hello.random = std::string(reader.Take(32));
  hello.session_id = std::string(reader.Vector(1));
  hello.cipher_suite = reader.U16();
  if (reader.U8() != 0) return std::nullopt;  // compression
  ByteReader extensions(reader.Vector(2));
  while (extensions.ok() && !extensions.empty()) {
    uint16_t type = extensions.U16();
    ByteReader ext(extensions.Vector(2));
    if (type == kSupportedVersions) {
      hello.version = ext.U16();
    } else if (type == kKeyShare) {
      hello.key_share_group = ext.U16();
      // A HelloRetryRequest names only the group.
      if (!ext.empty()) hello.key_share = std::string(ext.Vector(2));
    } else {
      continue;
    }
    if (!ext.done()) return std::nullopt;
  }
  if (!reader.done() || !extensions.done()) return std::nullopt;
  hello.hello_retry = hello.random == HexDecode(kHelloRetryRandom).value_or("");
  return hello;
}

std::optional<std::string> ParseEncryptedExtensions(std::string_view body) {
  ByteReader reader(body);
  ByteReader extensions(reader.Vector(2));
  std::string alpn;
  while (extensions.ok() && !extensions.empty()) {
    uint16_t type = extensions.U16();
    std::string_view data = extensions.Vector(2);
    if (type != kAlpn) continue;
    ByteReader list(data);
    ByteReader names(list.Vector(2));
    alpn = std::string(names.Vector(1));
    if (!list.done() || !names.done() || alpn.empty()) return std::nullopt;
  }
  if (!reader.done() || !extensions.done()) return std::nullopt;
  return alpn;
}

std::optional<std::vector<std::string>> ParseCertificate(std::string_view body) {
  ByteReader reader(body);
  reader.Vector(1);  // certificate_request_context, empty for a server
  ByteReader list(reader.Vector(3));
  std::vector<std::string> chain;
  while (list.ok() && !list.empty()) {
    std::string_view der = list.Vector(3);
    list.Vector(2);  // per-certificate extensions
    if (der.empty()) return std::nullopt;
    chain.emplace_back(der);
  }
  if (!reader.done() || !list.done() || chain.empty()) return std::nullopt;
  return chain;
}

std::optional<CertificateVerify> ParseCertificateVerify(std::string_view body) {
  ByteReader reader(body);
  CertificateVerify verify;
  verify.scheme = reader.U16();
  verify.signature = std::string(reader.Vector(2));
  if (!reader.done() || verify.signature.empty()) return std::nullopt;
  return verify;
}

std::optional<bool> ParseKeyUpdate(std::string_view body) {
  if (body.size() != 1 || static_cast<uint8_t>(body[0]) > 1) return std::nullopt;
  return body[0] == 1;
}

}  // namespace pellora::proxycore::transport::tls13
