#include "proxycore/outbound/vmess/body.h"

#include <openssl/evp.h>

#include "base/fatal.h"
#include "base/token.h"
#include "proxycore/crypto/digest.h"
#include "proxycore/outbound/vmess/header.h"

namespace pellora::proxycore::outbound::vmess {

namespace {

std::string ChunkNonce(std::string nonce, uint16_t count) {
  nonce[0] = static_cast<char>(count >> 8);
  nonce[1] = static_cast<char>(count & 0xFF);
  return nonce;
}

constexpr std::size_t kFirstShakeOutput = 4096;

}  // namespace

crypto::AeadCipher BodyCipher(uint8_t security, std::string_view key16) {
  if (security == kSecurityChaCha20Poly1305) {
    std::string first = crypto::Md5(key16);
    return crypto::AeadCipher(crypto::AeadKind::kChaCha20Poly1305, first + crypto::Md5(first));
  }
  return crypto::AeadCipher(crypto::AeadKind::kAes128Gcm, key16);
}

uint16_t ShakeWords::Next() {
  if (pos_ + 2 > output_.size()) {
    // OpenSSL 3.0 cannot squeeze a SHAKE state twice: recompute a longer
    // prefix of the same output (doubling keeps the cost linear).
    std::size_t size = output_.empty() ? kFirstShakeOutput : output_.size() * 2;
    output_.assign(size, '\0');
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_shake128(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx, seed_.data(), seed_.size()) == 1 &&
              EVP_DigestFinalXOF(ctx, reinterpret_cast<unsigned char*>(output_.data()), size) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) Fatal("shake128 failed");
  }
  uint16_t word =
      static_cast<uint16_t>(static_cast<uint8_t>(output_[pos_]) << 8 | static_cast<uint8_t>(output_[pos_ + 1]));
  pos_ += 2;
  return word;
}

ChunkSealer::ChunkSealer(uint8_t security, std::string_view key16, std::string_view iv16)
    : cipher_(BodyCipher(security, key16)), nonce_(iv16.substr(0, crypto::kAeadNonceSize)), words_(iv16) {}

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
  if (payload.size() + crypto::kAeadTagSize + 63 > 0xFFFF) return false;
  SealOne(payload, out);
  return true;
}

void ChunkSealer::SealOne(std::string_view payload, std::string& out) {
  std::size_t padding = words_.Next() % 64;
  std::size_t size = payload.size() + crypto::kAeadTagSize + padding;
  uint16_t masked = static_cast<uint16_t>(size) ^ words_.Next();
  out.push_back(static_cast<char>(masked >> 8));
  out.push_back(static_cast<char>(masked & 0xFF));
  cipher_.Seal(ChunkNonce(nonce_, count_++), payload, out);
  out += RandomBytes(padding);
}

ChunkOpener::ChunkOpener(uint8_t security, std::string_view key16, std::string_view iv16)
    : cipher_(BodyCipher(security, key16)), nonce_(iv16.substr(0, crypto::kAeadNonceSize)), words_(iv16) {}

std::optional<ChunkOpener::Frame> ChunkOpener::NextFrame(std::string_view length2) {
  Frame frame;
  frame.padding = words_.Next() % 64;
  uint16_t masked = static_cast<uint16_t>(static_cast<uint8_t>(length2[0]) << 8 | static_cast<uint8_t>(length2[1]));
  frame.size = masked ^ words_.Next();
  if (frame.size < crypto::kAeadTagSize + frame.padding) return std::nullopt;
  return frame;
}

bool ChunkOpener::Open(std::string_view bytes, const Frame& frame, std::string& out) {
  if (bytes.size() != frame.size) return false;
  return cipher_.Open(ChunkNonce(nonce_, count_++), bytes.substr(0, frame.size - frame.padding), out);
}

}  // namespace pellora::proxycore::outbound::vmess
