#include "cores/site_name.h"

#include <unicase.h>
#include <unistr.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "cores/ascii_text.h"

namespace pellora::cores {
namespace {

struct FreeBytes {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

}  // namespace

std::string SiteRuleName(std::string_view raw) {
  const std::string_view site = TrimSpace(raw);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(site.data());
  // u8_tolower would replace an ill-formed sequence with U+FFFD, losing the
  // bytes, so only well-formed text goes through it; on well-formed text it
  // fails only for want of memory.
  if (u8_check(bytes, site.size()) != nullptr) return LowerAscii(site);
  std::size_t length = 0;
  std::unique_ptr<std::uint8_t, FreeBytes> lowered(u8_tolower(bytes, site.size(), nullptr, nullptr, nullptr, &length));
  if (lowered == nullptr) return LowerAscii(site);
  return std::string(reinterpret_cast<const char*>(lowered.get()), length);
}

}  // namespace pellora::cores
