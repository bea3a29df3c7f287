#pragma once

// The line syntax of a UAPI text: pieces split at line feeds, trimmed of
// white space at both ends, empty ones skipped; each piece is key=value with
// the key before the first "=" taken as it is.

#include <optional>
#include <string_view>
#include <vector>

namespace pellora::cores {

struct UapiLine {
  std::string_view key;
  std::string_view value;
};

// The trimmed, non-empty pieces of `text`, in order.
std::vector<std::string_view> UapiPieces(std::string_view text);

// nullopt when the piece has no "=" or its value holds a carriage return or
// a zero byte.
std::optional<UapiLine> ParseUapiLine(std::string_view piece);

}  // namespace pellora::cores
