#include "awg/aead.h"

#include <array>

#include "awg/sodium_ready.h"

namespace pellora::awg {
namespace {

std::array<uint8_t, 12> CounterNonce(uint64_t counter) {
  std::array<uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
  return nonce;
}

}  // namespace

void Seal(const Key& key, uint64_t counter, std::span<const uint8_t> plain, std::span<const uint8_t> ad,
          std::span<uint8_t> out) {
  SodiumReady();
  auto nonce = CounterNonce(counter);
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, plain.data(), plain.size(), ad.data(), ad.size(),
                                            nullptr, nonce.data(), key.data());
}

bool Open(const Key& key, uint64_t counter, std::span<const uint8_t> sealed, std::span<const uint8_t> ad,
          std::span<uint8_t> out) {
  SodiumReady();
  if (sealed.size() < kTagSize) return false;
  auto nonce = CounterNonce(counter);
  return crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                   ad.data(), ad.size(), nonce.data(), key.data()) == 0;
}

void SealExtended(const Key& key, std::span<const uint8_t, kExtendedNonceSize> nonce, std::span<const uint8_t> plain,
                  std::span<const uint8_t> ad, std::span<uint8_t> out) {
  SodiumReady();
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), nullptr, plain.data(), plain.size(), ad.data(), ad.size(),
                                             nullptr, nonce.data(), key.data());
}

bool OpenExtended(const Key& key, std::span<const uint8_t, kExtendedNonceSize> nonce, std::span<const uint8_t> sealed,
                  std::span<const uint8_t> ad, std::span<uint8_t> out) {
  SodiumReady();
  if (sealed.size() < kTagSize) return false;
  return crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), nullptr, nullptr, sealed.data(), sealed.size(),
                                                    ad.data(), ad.size(), nonce.data(), key.data()) == 0;
}

}  // namespace pellora::awg
