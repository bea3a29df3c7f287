#include "proxycore/outbound/shadowsocks/aead_framing.h"

#include "proxycore/crypto/digest.h"
#include "wire/socks5.h"

namespace pellora::proxycore::outbound::shadowsocks {

std::optional<crypto::AeadKind> CipherByName(std::string_view name) {
  if (name == "aes-128-gcm") return crypto::AeadKind::kAes128Gcm;
  if (name == "aes-256-gcm") return crypto::AeadKind::kAes256Gcm;
  if (name == "chacha20-ietf-poly1305" || name == "chacha20-poly1305") return crypto::AeadKind::kChaCha20Poly1305;
  return std::nullopt;
}

std::string MasterKey(crypto::AeadKind kind, std::string_view password) {
  return crypto::PasswordToKey(password, crypto::AeadKeySize(kind));
}

std::string SessionKey(crypto::AeadKind kind, std::string_view master_key, std::string_view salt) {
  return crypto::HkdfSha1(master_key, salt, "ss-subkey", crypto::AeadKeySize(kind));
}

void IncrementNonce(std::string& nonce) {
  for (char& byte : nonce) {
    if (++reinterpret_cast<unsigned char&>(byte) != 0) break;
  }
}

void ChunkSealer::Seal(std::string_view payload, std::string& out) {
  while (!payload.empty()) {
    std::size_t size = std::min(payload.size(), kMaxPayload);
    const char length[2] = {static_cast<char>(size >> 8), static_cast<char>(size & 0xFF)};
    cipher_.Seal(nonce_, std::string_view(length, 2), out);
    IncrementNonce(nonce_);
    cipher_.Seal(nonce_, payload.substr(0, size), out);
    IncrementNonce(nonce_);
    payload.remove_prefix(size);
  }
}

std::optional<std::size_t> ChunkOpener::OpenLength(std::string_view sealed) {
  std::string length;
  if (!cipher_.Open(nonce_, sealed, length) || length.size() != 2) return std::nullopt;
  IncrementNonce(nonce_);
  std::size_t size = static_cast<uint8_t>(length[0]) << 8 | static_cast<uint8_t>(length[1]);
  if (size > kMaxPayload) return std::nullopt;
  return size;
}

bool ChunkOpener::OpenPayload(std::string_view sealed, std::string& out) {
  if (!cipher_.Open(nonce_, sealed, out)) return false;
  IncrementNonce(nonce_);
  return true;
}

std::optional<std::string> SealPacket(crypto::AeadKind kind, std::string_view master_key, std::string_view salt,
                                      const net::Target& to, std::string_view payload) {
  std::string plain;
  if (!wire::AppendSocksAddress(to, plain)) return std::nullopt;
  plain += payload;
  std::string out(salt);
  crypto::AeadCipher cipher(kind, SessionKey(kind, master_key, salt));
  cipher.Seal(std::string(crypto::kAeadNonceSize, '\0'), plain, out);
  return out;
}

std::optional<OpenedPacket> OpenPacket(crypto::AeadKind kind, std::string_view master_key, std::string_view packet) {
  std::size_t salt_size = crypto::AeadKeySize(kind);
  if (packet.size() < salt_size + crypto::kAeadTagSize) return std::nullopt;
  crypto::AeadCipher cipher(kind, SessionKey(kind, master_key, packet.substr(0, salt_size)));
  std::string plain;
  if (!cipher.Open(std::string(crypto::kAeadNonceSize, '\0'), packet.substr(salt_size), plain)) return std::nullopt;
  std::size_t size = 0;
  auto from = wire::ParseSocksAddress(plain, size);
  if (!from) return std::nullopt;
  return OpenedPacket{*from, plain.substr(size)};
}

}  // namespace pellora::proxycore::outbound::shadowsocks
