#pragma once

// AEAD ciphers of the proxy protocols and the TLS record layer (OpenSSL
// EVP): AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305, all with 12-byte
// nonces and 16-byte tags. One object holds one key for one direction and is reused for every
// message, setting only the nonce each time.

#include <openssl/evp.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace pellora::proxycore::crypto {

enum class AeadKind { kAes128Gcm, kAes256Gcm, kChaCha20Poly1305 };

inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kAeadNonceSize = 12;

std::size_t AeadKeySize(AeadKind kind);

class AeadCipher {
 public:
  // `key` must be AeadKeySize(kind) bytes.
  AeadCipher(AeadKind kind, std::string_view key);

  // Appends ciphertext and tag of `plaintext` to `out`.
  void Seal(std::string_view nonce, std::string_view plaintext, std::string& out, std::string_view aad = {});
  // The same for the plaintext made of `parts` one after another, which are
  // not copied together first.
  void Seal(std::string_view nonce, std::initializer_list<std::string_view> parts, std::string& out,
            std::string_view aad = {});
  // Appends the plaintext of `sealed` (ciphertext and tag) to `out`; false,
  // with `out` unchanged, when the tag does not match.
  bool Open(std::string_view nonce, std::string_view sealed, std::string& out, std::string_view aad = {});

 private:
  struct FreeContext {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, FreeContext> seal_;
  std::unique_ptr<EVP_CIPHER_CTX, FreeContext> open_;
};

}  // namespace pellora::proxycore::crypto
