#pragma once

// The ephemeral key pairs behind a ClientHello's key shares: X25519 and
// secp256r1 (P-256), the two groups this client can finish a handshake
// with. The public value is in its key_share encoding (32 raw bytes for
// X25519, the uncompressed point for P-256).

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::proxycore::transport::tls13 {

inline constexpr uint16_t kGroupX25519 = 0x001d;
inline constexpr uint16_t kGroupSecp256r1 = 0x0017;

class KeyShare {
 public:
  // A fresh key pair; nullopt for a group this client cannot use.
  static std::optional<KeyShare> Generate(uint16_t group);
  // The pair of an X25519 private key given as 32 raw bytes.
  static std::optional<KeyShare> FromX25519Private(std::string_view private_key);

  uint16_t group() const { return group_; }
  const std::string& public_key() const { return public_key_; }
  // The shared secret with the peer's public value; nullopt when the value
  // is not a valid point (or X25519 gives all zeros).
  std::optional<std::string> Agree(std::string_view peer_public) const;

 private:
  KeyShare(uint16_t group, std::shared_ptr<EVP_PKEY> key);

  uint16_t group_ = 0;
  std::shared_ptr<EVP_PKEY> key_;
  std::string public_key_;
};

bool CanAgree(uint16_t group);

}  // namespace pellora::proxycore::transport::tls13
