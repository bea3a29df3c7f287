#include "winhost/posix/seal_blob.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace pellora::winhost {
namespace {

constexpr std::string_view kHeader{"PLSB\x02", 5};
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// A text of the associated data, preceded by its length so that no two
// (machine, purpose) pairs give the same bytes.
std::string LengthPrefixed(std::string_view text) {
  const auto size = static_cast<uint32_t>(text.size());
  std::string out{static_cast<char>(size >> 24), static_cast<char>(size >> 16), static_cast<char>(size >> 8),
                  static_cast<char>(size)};
  return out.append(text);
}

// Feeds the header, the machine identifier and the purpose as associated
// data.
bool AddAssociatedData(EVP_CIPHER_CTX* ctx, std::string_view machineId, std::string_view purpose, bool encrypt) {
  const std::string data = std::string(kHeader) + LengthPrefixed(machineId) + LengthPrefixed(purpose);
  int n = 0;
  auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  return update(ctx, nullptr, &n, Bytes(data), static_cast<int>(data.size())) == 1;
}

}  // namespace

std::optional<std::string> SealBlob(std::string_view key, std::string_view machineId, std::string_view purpose,
                                    std::string_view nonce, std::string_view plaintext) {
  if (key.size() != kSealKeySize || nonce.size() != kNonceSize) return std::nullopt;
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
      !AddAssociatedData(ctx.get(), machineId, purpose, true)) {
    return std::nullopt;
  }
  std::string blob(kHeader);
  blob.append(nonce);
  const std::size_t start = blob.size();
  blob.resize(start + plaintext.size() + kTagSize);
  int n = 0;
  int tail = 0;
  if (EVP_EncryptUpdate(ctx.get(), Bytes(blob) + start, &n, Bytes(plaintext), static_cast<int>(plaintext.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), Bytes(blob) + start + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, Bytes(blob) + start + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return blob;
}

std::optional<std::string> OpenBlob(std::string_view key, std::string_view machineId, std::string_view purpose,
                                    std::string_view blob) {
  if (key.size() != kSealKeySize || blob.size() < kHeader.size() + kNonceSize + kTagSize ||
      blob.substr(0, kHeader.size()) != kHeader) {
    return std::nullopt;
  }
  const auto nonce = blob.substr(kHeader.size(), kNonceSize);
  const auto body = blob.substr(kHeader.size() + kNonceSize);
  const auto ciphertext = body.substr(0, body.size() - kTagSize);
  std::string tag(body.substr(ciphertext.size()));
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, Bytes(key), Bytes(nonce)) != 1 ||
      !AddAssociatedData(ctx.get(), machineId, purpose, false) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, Bytes(tag)) != 1) {
    return std::nullopt;
  }
  std::string plaintext(ciphertext.size(), '\0');
  int n = 0;
  int tail = 0;
  // GCM yields plaintext before the tag is checked at the final step; the
  // buffer is wiped and dropped unless that check passes.
  const bool ok =
      EVP_DecryptUpdate(ctx.get(), Bytes(plaintext), &n, Bytes(ciphertext), static_cast<int>(ciphertext.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), Bytes(plaintext) + n, &tail) == 1;
  if (!ok) {
    OPENSSL_cleanse(plaintext.data(), plaintext.size());
    return std::nullopt;
  }
  return plaintext;
}

}  // namespace pellora::winhost
