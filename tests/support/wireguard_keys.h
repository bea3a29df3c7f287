#pragma once

// A fresh X25519 key pair in the standard Base64 that wg(8) and UAPI
// records carry, for tests that set up a tunnel.

#include <string>

#include "awg/curve25519.h"
#include "base/base64.h"

namespace pellora::testing {

struct WireguardKeys {
  std::string private_key;
  std::string public_key;
};

inline WireguardKeys NewWireguardKeys() {
  const awg::Key private_key = awg::GeneratePrivateKey();
  const awg::Key public_key = awg::PublicKey(private_key);
  return {Base64Encode(std::string(private_key.begin(), private_key.end())),
          Base64Encode(std::string(public_key.begin(), public_key.end()))};
}

}  // namespace pellora::testing
