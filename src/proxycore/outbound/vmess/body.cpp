#include "proxycore/outbound/vmess/body.h"

#include "proxycore/outbound/crypto/digest.h"
#include "proxycore/outbound/vmess/header.h"

namespace pellora::proxycore::vmess {

namespace {

std::string ChunkNonce(std::string nonce, uint16_t count) {
  nonce[0] = static_cast<char>(count >> 8);
  nonce[1] = static_cast<char>(count & 0xFF);
  return nonce;
}

}  // namespace

AeadCipher BodyCipher(uint8_t security, std::string_view key16) {
  if (security == kSecurityChaCha20Poly1305) {
    std::string first = Md5(key16);
    return AeadCipher(AeadKind::kChaCha20Poly1305, first + Md5(first));
  }
  return AeadCipher(AeadKind::kAes128Gcm, key16);
}

ChunkSealer::ChunkSealer(uint8_t security, std::string_view key16, std::string_view iv16)
    : cipher_(BodyCipher(security, key16)), nonce_(iv16.substr(0, kAeadNonceSize)) {}

void ChunkSealer::Seal(std::string_view payload, std::string& out) {
  if (payload.empty()) {
    SealOne(payload, out);
    return;
  }
  for (std::size_t pos = 0; pos < payload.size(); pos += kMaxChunkPayload) {
    SealOne(payload.substr(pos, kMaxChunkPayload), out);
  }
}

bool ChunkSealer::SealWhole(std::string_view payload, std::string& out) {
  if (payload.size() + kAeadTagSize > 0xFFFF) return false;
  SealOne(payload, out);
  return true;
}

void ChunkSealer::SealOne(std::string_view payload, std::string& out) {
  std::size_t sealed = payload.size() + kAeadTagSize;
  out.push_back(static_cast<char>(sealed >> 8));
  out.push_back(static_cast<char>(sealed & 0xFF));
  cipher_.Seal(ChunkNonce(nonce_, count_++), payload, out);
}

ChunkOpener::ChunkOpener(uint8_t security, std::string_view key16, std::string_view iv16)
    : cipher_(BodyCipher(security, key16)), nonce_(iv16.substr(0, kAeadNonceSize)) {}

std::optional<std::size_t> ChunkOpener::SealedSize(std::string_view length2) {
  std::size_t size = static_cast<uint8_t>(length2[0]) << 8 | static_cast<uint8_t>(length2[1]);
  if (size < kAeadTagSize) return std::nullopt;
  return size;
}

bool ChunkOpener::Open(std::string_view sealed, std::string& out) {
  return cipher_.Open(ChunkNonce(nonce_, count_++), sealed, out);
}

}  // namespace pellora::proxycore::vmess
