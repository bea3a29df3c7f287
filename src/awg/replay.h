#pragma once

// The receive window of one session (RFC 6479): a ring of 64-bit blocks of
// bits, one bit per counter, that accepts each counter at most once and
// refuses counters more than kReplayWindow below the greatest seen, or at or
// past the reject limit. Called only after the message authenticated, so
// forged counters cannot move the window.

#include <array>
#include <cstdint>

namespace pellora::awg {

// WireGuard's REJECT_AFTER_MESSAGES: 2^64 - 2^13 - 1.
inline constexpr uint64_t kRejectAfterMessages = ~uint64_t{0} - (uint64_t{1} << 13);

class ReplayWindow {
 public:
  static constexpr std::size_t kBlocks = 64;
  static constexpr uint64_t kRingBits = kBlocks * 64;
  // One block is always being recycled, so the window is one block short of
  // the ring.
  static constexpr uint64_t kWindow = kRingBits - 64;

  // True the first time an acceptable counter is seen; records it.
  bool Accept(uint64_t counter);

 private:
  std::array<uint64_t, kBlocks> ring_{};
  uint64_t greatest_ = 0;
};

}  // namespace pellora::awg
