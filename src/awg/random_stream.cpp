#include "awg/random_stream.h"

#include <algorithm>

#include "awg/sodium_ready.h"
#include "base/token.h"

namespace pellora::awg {

RandomStream::RandomStream() {
  auto seed = RandomBytes(key_.size());
  std::copy(seed.begin(), seed.end(), key_.begin());
}

void RandomStream::Refill() {
  SodiumReady();
  std::array<uint8_t, crypto_stream_chacha20_NONCEBYTES> nonce{};
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<uint8_t>(nonce_ >> (8 * i));
  ++nonce_;
  crypto_stream_chacha20(pool_.data(), pool_.size(), nonce.data(), key_.data());
  used_ = 0;
}

void RandomStream::Fill(std::span<uint8_t> out) {
  while (!out.empty()) {
    if (used_ == pool_.size()) Refill();
    std::size_t n = std::min(out.size(), pool_.size() - used_);
    std::copy_n(pool_.begin() + used_, n, out.begin());
    // Bytes handed out are not kept.
    std::fill_n(pool_.begin() + used_, n, 0);
    used_ += n;
    out = out.subspan(n);
  }
}

uint32_t RandomStream::Uniform(uint32_t low, uint32_t high) {
  std::array<uint8_t, 8> bytes;
  Fill(bytes);
  uint64_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  const uint64_t span = uint64_t{high} - low + 1;
  return low + static_cast<uint32_t>(value % span);
}

}  // namespace pellora::awg
