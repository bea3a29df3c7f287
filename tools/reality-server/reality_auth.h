#pragma once

// The REALITY server's side of the authentication, written from the public
// description: the client's X25519 key share and our long-term private key
// give the auth key (HKDF-SHA256, salt = the first 20 bytes of the client
// random, info "REALITY"); the session id must open under it (AES-256-GCM,
// nonce = the last 12 bytes of the random, additional data = the hello
// with a zero session id) to version(3) 0 time(4) short_id(8); and our
// answer is a fresh Ed25519 certificate whose signature field is
// HMAC-SHA512(auth key, its public key).

#include <openssl/evp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::tools {

struct RealityCheck {
  std::string auth_key;  // empty when the key share is unusable
  bool authenticated = false;
  std::string short_id;
  uint32_t unix_time = 0;
};

// `hello` is the whole ClientHello message.
RealityCheck CheckRealityHello(std::string_view hello, std::string_view private_key);

// The X25519 public key of `private_key`, in unpadded URL-safe Base64.
std::string RealityPublicKey(std::string_view private_key);

// A certificate for `ed25519_key` (which signs the handshake) whose
// signature field carries the HMAC of `auth_key`; DER.
std::string RealityCertificate(EVP_PKEY* ed25519_key, std::string_view auth_key);

}  // namespace pellora::tools
