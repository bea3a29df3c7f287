#include "proxycore/crypto/aead.h"

#include "base/fatal.h"

namespace pellora::proxycore::crypto {

namespace {

const EVP_CIPHER* CipherOf(AeadKind kind) {
  switch (kind) {
    case AeadKind::kAes128Gcm:
      return EVP_aes_128_gcm();
    case AeadKind::kAes256Gcm:
      return EVP_aes_256_gcm();
    case AeadKind::kChaCha20Poly1305:
      return EVP_chacha20_poly1305();
  }
  return nullptr;
}

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::size_t AeadKeySize(AeadKind kind) { return kind == AeadKind::kAes128Gcm ? 16 : 32; }

AeadCipher::AeadCipher(AeadKind kind, std::string_view key) : seal_(EVP_CIPHER_CTX_new()), open_(EVP_CIPHER_CTX_new()) {
  if (!seal_ || !open_ || key.size() != AeadKeySize(kind) ||
      EVP_EncryptInit_ex(seal_.get(), CipherOf(kind), nullptr, Bytes(key), nullptr) != 1 ||
      EVP_DecryptInit_ex(open_.get(), CipherOf(kind), nullptr, Bytes(key), nullptr) != 1) {
    Fatal("aead cipher setup failed");
  }
}

void AeadCipher::Seal(std::string_view nonce, std::string_view plaintext, std::string& out, std::string_view aad) {
  Seal(nonce, {plaintext}, out, aad);
}

void AeadCipher::Seal(std::string_view nonce, std::initializer_list<std::string_view> parts, std::string& out,
                      std::string_view aad) {
  EVP_CIPHER_CTX* ctx = seal_.get();
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  const std::size_t start = out.size();
  out.resize(start + size + kAeadTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
  int n = 0;
  bool ok = EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, Bytes(nonce)) == 1;
  if (ok && !aad.empty()) ok = EVP_EncryptUpdate(ctx, nullptr, &n, Bytes(aad), static_cast<int>(aad.size())) == 1;
  for (std::string_view part : parts) {
    ok = ok && EVP_EncryptUpdate(ctx, dst, &n, Bytes(part), static_cast<int>(part.size())) == 1;
    dst += n;
  }
  ok = ok && EVP_EncryptFinal_ex(ctx, dst, &n) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, out.data() + start + size) == 1;
  if (!ok) Fatal("aead seal failed");
}

bool AeadCipher::Open(std::string_view nonce, std::string_view sealed, std::string& out, std::string_view aad) {
  if (sealed.size() < kAeadTagSize) return false;
  EVP_CIPHER_CTX* ctx = open_.get();
  std::size_t text_size = sealed.size() - kAeadTagSize;
  std::size_t start = out.size();
  out.resize(start + text_size);
  auto* dst = reinterpret_cast<unsigned char*>(out.data() + start);
  int n = 0;
  bool ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, Bytes(nonce)) == 1;
  if (ok && !aad.empty()) ok = EVP_DecryptUpdate(ctx, nullptr, &n, Bytes(aad), static_cast<int>(aad.size())) == 1;
  ok = ok && EVP_DecryptUpdate(ctx, dst, &n, Bytes(sealed), static_cast<int>(text_size)) == 1;
  std::string tag(sealed.substr(text_size));
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag.data()) == 1;
  int tail = 0;
  ok = ok && EVP_DecryptFinal_ex(ctx, dst + n, &tail) == 1;
  if (!ok) out.resize(start);
  return ok;
}

}  // namespace pellora::proxycore::crypto
