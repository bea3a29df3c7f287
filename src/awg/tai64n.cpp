#include "awg/tai64n.h"

namespace pellora::awg {
namespace {

// TAI64 labels count from 2^62; TAI was 10 s ahead of UTC in 1970.
constexpr uint64_t kTai64Base = (uint64_t{1} << 62) + 10;

}  // namespace

Timestamp Tai64n(std::chrono::system_clock::time_point when) {
  auto since_epoch = when.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  const uint64_t label = kTai64Base + static_cast<uint64_t>(seconds.count());
  Timestamp out;
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(label >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(nanos) >> (24 - 8 * i));
  return out;
}

}  // namespace pellora::awg
