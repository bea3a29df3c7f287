#include "awg/replay.h"

namespace pellora::awg {

bool ReplayWindow::Accept(uint64_t counter) {
  if (counter >= kRejectAfterMessages) return false;
  const uint64_t block = counter / 64;
  if (counter > greatest_) {
    // Clear the blocks the window moves over (all of them after a big jump).
    const uint64_t current = greatest_ / 64;
    const uint64_t moved = block - current;
    const uint64_t to_clear = moved < kBlocks ? moved : kBlocks;
    for (uint64_t i = 1; i <= to_clear; ++i) ring_[(current + i) % kBlocks] = 0;
    greatest_ = counter;
  } else if (greatest_ - counter > kWindow) {
    return false;
  }
  uint64_t& bits = ring_[block % kBlocks];
  const uint64_t bit = uint64_t{1} << (counter % 64);
  if (bits & bit) return false;
  bits |= bit;
  return true;
}

}  // namespace pellora::awg
