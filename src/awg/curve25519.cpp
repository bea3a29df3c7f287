#include "awg/curve25519.h"

#include <algorithm>

#include "awg/sodium_ready.h"
#include "base/token.h"

namespace pellora::awg {

Key GeneratePrivateKey() {
  auto random = RandomBytes(kKeySize);
  Key key;
  std::copy(random.begin(), random.end(), key.begin());
  key[0] &= 248;
  key[31] = (key[31] & 127) | 64;
  return key;
}

Key PublicKey(const Key& private_key) {
  SodiumReady();
  Key out;
  crypto_scalarmult_curve25519_base(out.data(), private_key.data());
  return out;
}

std::optional<Key> SharedSecret(const Key& private_key, const Key& public_key) {
  SodiumReady();
  Key out;
  if (crypto_scalarmult_curve25519(out.data(), private_key.data(), public_key.data()) != 0) return std::nullopt;
  return out;
}

bool IsZero(const Key& key) {
  return std::all_of(key.begin(), key.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace pellora::awg
