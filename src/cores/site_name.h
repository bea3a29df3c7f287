#pragma once

// The name a per-site routing rule is written with.

#include <string>
#include <string_view>

namespace pellora::cores {

// raw without white space at both ends (as TrimSpace), in Unicode lower case
// with the locale-independent mappings, so "  ПРИМЕР.РФ " gives "пример.рф".
// Text that is not valid UTF-8 is lower-cased in ASCII only and keeps every
// other byte as it is.
std::string SiteRuleName(std::string_view raw);

}  // namespace pellora::cores
