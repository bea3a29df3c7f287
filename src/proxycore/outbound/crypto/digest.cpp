#include "proxycore/outbound/crypto/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <memory>

#include "base/fatal.h"

namespace pellora::proxycore::outbound {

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

}  // namespace

std::string Md5(std::string_view bytes) { return Digest(EVP_md5(), bytes); }
std::string Sha224(std::string_view bytes) { return Digest(EVP_sha224(), bytes); }

std::string HmacSha256(std::string_view key, std::string_view message) {
  std::string out(32, '\0');
  unsigned size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), Bytes(message), message.size(),
            reinterpret_cast<unsigned char*>(out.data()), &size)) {
    Fatal("hmac failed");
  }
  return out;
}

std::string HkdfSha1(std::string_view key, std::string_view salt, std::string_view info, std::size_t size) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  &EVP_PKEY_CTX_free);
  std::string out(size, '\0');
  std::size_t out_size = size;
  bool ok = ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha1()) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), Bytes(salt), static_cast<int>(salt.size())) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), Bytes(key), static_cast<int>(key.size())) == 1 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), Bytes(info), static_cast<int>(info.size())) == 1 &&
            EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &out_size) == 1;
  if (!ok || out_size != size) Fatal("hkdf failed");
  return out;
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

}  // namespace pellora::proxycore::outbound
