#pragma once

#include <string>
#include <string_view>

namespace pellora {

// Replaces every byte that does not start a valid UTF-8 sequence with U+FFFD,
// one replacement per bad byte (overlong forms and surrogates are invalid).
std::string ToValidUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text);

}  // namespace pellora
