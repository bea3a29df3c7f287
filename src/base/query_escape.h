#pragma once

#include <string>
#include <string_view>

namespace pellora {

// Percent-encodes `value` as a URL query value: letters, digits and "-", "_",
// ".", "~" stay, a space becomes "+", every other byte becomes "%" and two
// upper-case hex digits.
std::string QueryEscape(std::string_view value);

}  // namespace pellora
