#pragma once

// An inclusive range of unsigned values, written "n" or "low-high" in the
// UAPI text: AmneziaWG's header values and timing keys take either form.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pellora::awg {

struct ValueRange {
  uint32_t low = 0;
  uint32_t high = 0;

  bool Contains(uint32_t value) const { return value >= low && value <= high; }
  bool Overlaps(const ValueRange& other) const { return low <= other.high && other.low <= high; }
  bool operator==(const ValueRange&) const = default;
};

// Decimal digits only, at most 2^32 - 1; "a-b" needs a <= b.
std::optional<uint32_t> ParseDecimal(std::string_view text);
std::optional<ValueRange> ParseValueRange(std::string_view text);

}  // namespace pellora::awg
