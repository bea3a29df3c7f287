// Parse any bytes; whatever parses must write, parse back and write again to
// the same text (the writing rules are stable under a round trip).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pellora::json;
  auto parsed = Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  for (auto style : {Style::kCompact, Style::kIndented}) {
    std::string once = Write(*parsed, style);
    auto again = Parse(once);
    if (!again || Write(*again, style) != once) std::abort();
  }
  return 0;
}
