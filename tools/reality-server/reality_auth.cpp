#include "reality_auth.h"

#include <openssl/x509.h>

#include <memory>

#include "base/base64.h"
#include "proxycore/crypto/aead.h"
#include "proxycore/crypto/digest.h"
#include "proxycore/transport/tls13/client_hello.h"
#include "proxycore/transport/tls13/key_share.h"

namespace pellora::tools {

namespace crypto = proxycore::crypto;
namespace tls13 = proxycore::transport::tls13;

namespace {

std::string RawPublicKey(EVP_PKEY* key) {
  std::string out(32, '\0');
  std::size_t size = out.size();
  EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &size);
  return out;
}

}  // namespace

RealityCheck CheckRealityHello(std::string_view hello, std::string_view private_key) {
  RealityCheck check;
  auto parsed = tls13::ParseClientHello(hello);
  auto server = tls13::KeyShare::FromX25519Private(private_key);
  if (!parsed || !server || parsed->session_id.size() != 32) return check;
  auto client_share = tls13::FindKeyShare(*parsed, tls13::kGroupX25519);
  auto shared = client_share ? server->Agree(*client_share) : std::nullopt;
  if (!shared) return check;
  std::string prk = crypto::HkdfExtract(EVP_sha256(), parsed->random.substr(0, 20), *shared);
  check.auth_key = crypto::HkdfExpand(EVP_sha256(), prk, "REALITY", 32);
  std::string zeroed(hello);
  zeroed.replace(tls13::kSessionIdOffset, 32, std::string(32, '\0'));
  crypto::AeadCipher cipher(crypto::AeadKind::kAes256Gcm, check.auth_key);
  std::string plain;
  if (!cipher.Open(parsed->random.substr(20), parsed->session_id, plain, zeroed) || plain.size() != 16) return check;
  check.authenticated = true;
  for (int i = 4; i < 8; ++i) check.unix_time = check.unix_time << 8 | static_cast<uint8_t>(plain[i]);
  check.short_id = plain.substr(8, 8);
  return check;
}

std::string RealityPublicKey(std::string_view private_key) {
  auto key = tls13::KeyShare::FromX25519Private(private_key);
  if (!key) return std::string();
  std::string text = Base64Encode(key->public_key());
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string RealityCertificate(EVP_PKEY* ed25519_key, std::string_view auth_key) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("reality"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), ed25519_key);
  X509_sign(cert.get(), ed25519_key, nullptr);
  int size = i2d_X509(cert.get(), nullptr);
  std::string der(static_cast<std::size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert.get(), &out);
  // The signature, 64 bytes, ends the certificate: put the HMAC there.
  std::string mac = crypto::Hmac(EVP_sha512(), auth_key, RawPublicKey(ed25519_key));
  der.replace(der.size() - mac.size(), mac.size(), mac);
  return der;
}

}  // namespace pellora::tools
