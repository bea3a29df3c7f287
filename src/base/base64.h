#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellora {

// Standard Base64 (RFC 4648, section 4) with padding.
std::string Base64Encode(std::string_view bytes);
// Strict: nullopt on a character outside the alphabet, missing padding or
// trailing garbage.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace pellora
