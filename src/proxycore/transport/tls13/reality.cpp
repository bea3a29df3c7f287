#include "proxycore/transport/tls13/reality.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <memory>

#include "base/base64.h"
#include "base/hex.h"
#include "proxycore/crypto/aead.h"
#include "proxycore/crypto/digest.h"
#include "proxycore/transport/tls13/client_hello.h"

namespace pellora::proxycore::transport::tls13 {

namespace {

// The client version the session id announces; servers may be configured
// to accept only a range of versions.
constexpr uint8_t kClientVersion[3] = {25, 10, 15};
constexpr std::size_t kSessionIdSize = 32;
constexpr std::size_t kEd25519Size = 32;
constexpr std::size_t kSignatureSize = 64;

std::optional<std::string> DecodeUrlBase64(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  return Base64Decode(standard);
}

}  // namespace

Result<RealityKey> ParseRealityKey(std::string_view public_key, std::string_view short_id) {
  RealityKey key;
  auto decoded = DecodeUrlBase64(public_key);
  if (!decoded || decoded->size() != 32) return Fail("reality public-key is malformed");
  key.public_key = *decoded;
  std::string hex(short_id);
  if (hex.size() % 2 == 1) hex.push_back('0');
  auto id = HexDecode(hex);
  if (!id || id->size() > 8) return Fail("reality short-id is malformed");
  key.short_id = *id + std::string(8 - id->size(), '\0');
  return key;
}

std::string RealityAuthKey(const KeyShare& x25519_share, const RealityKey& key, std::string_view client_random) {
  auto shared = x25519_share.Agree(key.public_key);
  if (!shared) return std::string();
  std::string prk = crypto::HkdfExtract(EVP_sha256(), client_random.substr(0, 20), *shared);
  return crypto::HkdfExpand(EVP_sha256(), prk, "REALITY", 32);
}

std::string SealRealitySessionId(std::string& hello, std::string_view auth_key, const RealityKey& key,
                                 uint32_t unix_time) {
  std::string plain(reinterpret_cast<const char*>(kClientVersion), 3);
  plain.push_back('\0');
  for (int shift = 24; shift >= 0; shift -= 8) plain.push_back(static_cast<char>(unix_time >> shift & 0xFF));
  plain += key.short_id;
  std::string_view random = std::string_view(hello).substr(4 + 2, 32);
  crypto::AeadCipher cipher(crypto::AeadKind::kAes256Gcm, auth_key);
  std::string session_id;
  cipher.Seal(random.substr(20), plain, session_id, hello);
  hello.replace(kSessionIdOffset, kSessionIdSize, session_id);
  return session_id;
}

bool IsRealityCertificate(std::string_view auth_key, std::string_view leaf_der) {
  const auto* data = reinterpret_cast<const unsigned char*>(leaf_der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &data, static_cast<long>(leaf_der.size())),
                                                   &X509_free);
  if (!cert) return false;
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  unsigned char public_key[kEd25519Size];
  std::size_t size = sizeof public_key;
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519 ||
      EVP_PKEY_get_raw_public_key(key, public_key, &size) != 1 || size != kEd25519Size) {
    return false;
  }
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, cert.get());
  std::string expected =
      crypto::Hmac(EVP_sha512(), auth_key, std::string_view(reinterpret_cast<char*>(public_key), size));
  return signature && ASN1_STRING_length(signature) == static_cast<int>(kSignatureSize) &&
         CRYPTO_memcmp(ASN1_STRING_get0_data(signature), expected.data(), kSignatureSize) == 0;
}

}  // namespace pellora::proxycore::transport::tls13
