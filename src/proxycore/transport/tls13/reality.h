#pragma once

// The client side of REALITY, a TLS 1.3 server that proves it holds a
// long-term X25519 key and otherwise passes the connection on to a real
// web site, as publicly described:
//
// - auth key = HKDF-SHA256(X25519(our hello's X25519 share, server's public
//   key), salt = hello random[0..20), info = "REALITY"), 32 bytes;
// - the hello's session id = AES-256-GCM under the auth key, nonce = hello
//   random[20..32), additional data = the whole hello with a zero session
//   id, of: version (3 bytes), 0, Unix time (4 bytes, big endian), short id
//   (8 bytes) - 16 bytes sealed into 32;
// - the server answers with an Ed25519 certificate whose signature is
//   HMAC-SHA512(auth key, its public key). Any other certificate means we
//   reached the real site: the client stops and sends nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "proxycore/transport/tls13/key_share.h"

namespace pellora::proxycore::transport::tls13 {

struct RealityKey {
  std::string public_key;  // the server's X25519 public key, 32 bytes
  std::string short_id;    // 8 bytes, zero-padded
};

// From "reality-opts": "public-key" in unpadded URL-safe Base64 and
// "short-id" as up to 16 hexadecimal digits.
Result<RealityKey> ParseRealityKey(std::string_view public_key, std::string_view short_id);

// The auth key of one connection; empty when the agreement fails.
std::string RealityAuthKey(const KeyShare& x25519_share, const RealityKey& key, std::string_view client_random);

// Seals the session id into `hello` (a whole ClientHello whose session id
// is 32 zero bytes), sent at `unix_time`; returns the session id.
std::string SealRealitySessionId(std::string& hello, std::string_view auth_key, const RealityKey& key,
                                 uint32_t unix_time);

// True when `leaf_der` is the certificate a REALITY server makes for this
// connection's auth key.
bool IsRealityCertificate(std::string_view auth_key, std::string_view leaf_der);

}  // namespace pellora::proxycore::transport::tls13
