#include "proxycore/crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <memory>

#include "base/fatal.h"

namespace pellora::proxycore::crypto {

namespace {

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string Digest(const EVP_MD* md, std::string_view bytes) {
  std::string out(EVP_MD_get_size(md), '\0');
  unsigned size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &size, md, nullptr) != 1) {
    Fatal("digest failed");
  }
  return out;
}

// One HKDF step (RFC 5869) in `mode`: extract only or expand only.
std::string Hkdf(int mode, const EVP_MD* md, std::string_view salt, std::string_view key, std::string_view info,
                 std::size_t size) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  // OpenSSL wants a pointer even for an empty key or salt.
  static const unsigned char kNothing = 0;
  std::string out(size, '\0');
  bool ok =
      ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_mode(ctx.get(), mode) == 1 &&
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), md) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), key.empty() ? &kNothing : Bytes(key), static_cast<int>(key.size())) == 1;
  if (ok && mode == EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY) {
    ok = EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.empty() ? &kNothing : Bytes(salt),
                                     static_cast<int>(salt.size())) == 1;
  }
  if (ok && !info.empty()) ok = EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), Bytes(info), static_cast<int>(info.size())) == 1;
  std::size_t produced = size;
  ok = ok && EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &produced) == 1;
  if (!ok || produced != size) Fatal("hkdf failed");
  return out;
}

}  // namespace

std::string Md5(std::string_view bytes) { return Digest(EVP_md5(), bytes); }
std::string Sha224(std::string_view bytes) { return Digest(EVP_sha224(), bytes); }

std::string Hash(const EVP_MD* md, std::string_view bytes) { return Digest(md, bytes); }

std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view message) {
  std::string out(EVP_MD_get_size(md), '\0');
  unsigned size = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()), Bytes(message), message.size(),
            reinterpret_cast<unsigned char*>(out.data()), &size)) {
    Fatal("hmac failed");
  }
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view message) { return Hmac(EVP_sha256(), key, message); }

std::string HkdfExtract(const EVP_MD* md, std::string_view salt, std::string_view key) {
  return Hkdf(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, md, salt, key, {}, static_cast<std::size_t>(EVP_MD_get_size(md)));
}

std::string HkdfExpand(const EVP_MD* md, std::string_view key, std::string_view info, std::size_t size) {
  return Hkdf(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY, md, {}, key, info, size);
}

std::string HkdfSha1(std::string_view key, std::string_view salt, std::string_view info, std::size_t size) {
  return HkdfExpand(EVP_sha1(), HkdfExtract(EVP_sha1(), salt, key), info, size);
}

std::string PasswordToKey(std::string_view password, std::size_t size) {
  std::string key;
  std::string block;
  while (key.size() < size) {
    block = Md5(block + std::string(password));
    key += block;
  }
  key.resize(size);
  return key;
}

std::string Aes128EncryptBlock(std::string_view key, std::string_view block) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  std::string out(16, '\0');
  int n = 0;
  bool ok = ctx && key.size() == 16 && block.size() == 16 &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, Bytes(key), nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n, Bytes(block), 16) == 1;
  if (!ok || n != 16) Fatal("aes block failed");
  return out;
}

}  // namespace pellora::proxycore::crypto
