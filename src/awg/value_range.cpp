#include "awg/value_range.h"

#include <charconv>

namespace pellora::awg {

std::optional<uint32_t> ParseDecimal(std::string_view text) {
  uint32_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<ValueRange> ParseValueRange(std::string_view text) {
  auto dash = text.find('-');
  auto low = ParseDecimal(text.substr(0, dash));
  auto high = dash == std::string_view::npos ? low : ParseDecimal(text.substr(dash + 1));
  if (!low || !high || *low > *high) return std::nullopt;
  return ValueRange{*low, *high};
}

}  // namespace pellora::awg
