#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellora {

// Lower-case hexadecimal of the bytes.
std::string HexEncode(std::string_view bytes);
// Accepts upper and lower case; nullopt on an odd length or a non-hex digit.
std::optional<std::string> HexDecode(std::string_view text);

}  // namespace pellora
