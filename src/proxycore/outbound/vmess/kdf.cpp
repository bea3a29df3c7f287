#include "proxycore/outbound/vmess/kdf.h"

#include <vector>

#include "proxycore/crypto/digest.h"

namespace pellora::proxycore::outbound::vmess {

namespace {

constexpr std::size_t kBlockSize = 64;

// The hash of layer `level` over `message`: layer 0 is HMAC-SHA256 keyed
// keys[0]; layer n is HMAC keyed keys[n] over layer n - 1.
std::string LayerHash(const std::vector<std::string_view>& keys, std::size_t level, std::string_view message) {
  if (level == 0) return crypto::HmacSha256(keys[0], message);
  std::string key(keys[level]);
  if (key.size() > kBlockSize) key = LayerHash(keys, level - 1, key);
  key.resize(kBlockSize, '\0');
  std::string inner_pad = key;
  std::string outer_pad = key;
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    inner_pad[i] = static_cast<char>(inner_pad[i] ^ 0x36);
    outer_pad[i] = static_cast<char>(outer_pad[i] ^ 0x5C);
  }
  std::string inner = LayerHash(keys, level - 1, inner_pad + std::string(message));
  return LayerHash(keys, level - 1, outer_pad + inner);
}

}  // namespace

std::string Kdf(std::string_view key, std::initializer_list<std::string_view> path) {
  std::vector<std::string_view> keys{"VMess AEAD KDF"};
  keys.insert(keys.end(), path.begin(), path.end());
  return LayerHash(keys, keys.size() - 1, key);
}

std::string Kdf16(std::string_view key, std::initializer_list<std::string_view> path) {
  return Kdf(key, path).substr(0, 16);
}

}  // namespace pellora::proxycore::outbound::vmess
