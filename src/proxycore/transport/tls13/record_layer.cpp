#include "proxycore/transport/tls13/record_layer.h"

#include "proxycore/transport/tls13/byte_reader.h"

namespace pellora::proxycore::transport::tls13 {

std::optional<RecordHeader> ParseRecordHeader(std::string_view bytes, bool& malformed) {
  malformed = false;
  if (bytes.size() < kRecordHeaderSize) return std::nullopt;
  ByteReader reader(bytes.substr(0, kRecordHeaderSize));
  RecordHeader header;
  header.type = reader.U8();
  reader.U16();
  header.length = reader.U16();
  malformed = header.type < kChangeCipherSpec || header.type > kApplicationData || header.length > kMaxCiphertext;
  if (malformed) return std::nullopt;
  return header;
}

void AppendPlainRecord(uint8_t type, std::string_view body, std::string& out, uint16_t version) {
  out.push_back(static_cast<char>(type));
  AppendU16(out, version);
  AppendVector(out, body, 2);
}

RecordProtection::RecordProtection(const CipherSuite& suite, std::string_view secret)
    : RecordProtection(suite, secret, DeriveTrafficKeys(suite, secret)) {}

RecordProtection::RecordProtection(const CipherSuite& suite, std::string_view secret, const TrafficKeys& keys)
    : suite_(suite), secret_(secret), cipher_(suite.aead, keys.key), iv_(keys.iv) {}

std::string RecordProtection::Nonce() const {
  std::string nonce = iv_;
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[nonce.size() - 1 - i] = static_cast<char>(nonce[nonce.size() - 1 - i] ^ (sequence_ >> (8 * i) & 0xFF));
  }
  return nonce;
}

void RecordProtection::Seal(uint8_t type, std::string_view content, std::string& out) {
  const char inner_type = static_cast<char>(type);
  std::string header;
  header.push_back(static_cast<char>(kApplicationData));
  AppendU16(header, 0x0303);
  AppendU16(header, static_cast<uint16_t>(content.size() + 1 + crypto::kAeadTagSize));
  out += header;
  cipher_.Seal(Nonce(), {content, std::string_view(&inner_type, 1)}, out, header);
  ++sequence_;
}

bool RecordProtection::Open(std::string_view header, std::string_view body, std::string& out, uint8_t& type) {
  std::size_t start = out.size();
  if (!cipher_.Open(Nonce(), body, out, header)) return false;
  ++sequence_;
  std::size_t end = out.find_last_not_of('\0');
  if (end == std::string::npos || end < start) {
    out.resize(start);
    return false;
  }
  type = static_cast<uint8_t>(out[end]);
  out.resize(end);
  return true;
}

void RecordProtection::Update() {
  secret_ = NextTrafficSecret(suite_, secret_);
  TrafficKeys keys = DeriveTrafficKeys(suite_, secret_);
  cipher_ = crypto::AeadCipher(suite_.aead, keys.key);
  iv_ = keys.iv;
  sequence_ = 0;
}

}  // namespace pellora::proxycore::transport::tls13
