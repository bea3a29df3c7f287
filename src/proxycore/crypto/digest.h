#pragma once

// Digests and key derivations the proxy protocols and the TLS client build
// on (OpenSSL EVP).

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace pellora::proxycore::crypto {

std::string Hash(const EVP_MD* md, std::string_view bytes);
std::string Hmac(const EVP_MD* md, std::string_view key, std::string_view message);
// The two halves of HKDF (RFC 5869): the pseudo-random key of `key` under
// `salt`, and `size` bytes expanded from it with `info`.
std::string HkdfExtract(const EVP_MD* md, std::string_view salt, std::string_view key);
std::string HkdfExpand(const EVP_MD* md, std::string_view key, std::string_view info, std::size_t size);

std::string Md5(std::string_view bytes);
std::string Sha224(std::string_view bytes);
std::string HmacSha256(std::string_view key, std::string_view message);
// HKDF (RFC 5869) with SHA-1, `size` bytes of output.
std::string HkdfSha1(std::string_view key, std::string_view salt, std::string_view info, std::size_t size);
// OpenSSL's EVP_BytesToKey with MD5 and one round, as Shadowsocks derives
// its master key from a password: MD5(password), MD5(previous || password),
// ... cut to `size` bytes.
std::string PasswordToKey(std::string_view password, std::size_t size);
// One AES-128 block (16 bytes) encrypted under a 16-byte key, no chaining.
std::string Aes128EncryptBlock(std::string_view key, std::string_view block);

}  // namespace pellora::proxycore::crypto
