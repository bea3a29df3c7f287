#pragma once

// Unpredictable bytes for what the wire shows but nobody must guess:
// paddings, junk and signature packets, header values picked from a range,
// timer jitter. A ChaCha20 key stream under a key drawn once from the
// system's random source, handed out from a 4 KiB pool, so a padded transport
// message costs no system call. Key material never comes from here.
//
// One owner thread; no locking.

#include <array>
#include <cstdint>
#include <span>

namespace pellora::awg {

class RandomStream {
 public:
  RandomStream();
  RandomStream(const RandomStream&) = delete;
  RandomStream& operator=(const RandomStream&) = delete;

  void Fill(std::span<uint8_t> out);
  // A value in low..high, both included; low <= high. The bias of the
  // modulo is below 2^-32.
  uint32_t Uniform(uint32_t low, uint32_t high);

 private:
  void Refill();

  std::array<uint8_t, 32> key_{};
  uint64_t nonce_ = 0;
  std::array<uint8_t, 4096> pool_{};
  std::size_t used_ = pool_.size();
};

}  // namespace pellora::awg
