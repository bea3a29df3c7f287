#include "cores/uapi_lines.h"

#include "cores/ascii_text.h"

namespace pellora::cores {

std::vector<std::string_view> UapiPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (true) {
    auto end = text.find('\n');
    auto piece = TrimSpace(text.substr(0, end));
    if (!piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pieces;
}

std::optional<UapiLine> ParseUapiLine(std::string_view piece) {
  auto eq = piece.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  UapiLine line{piece.substr(0, eq), piece.substr(eq + 1)};
  if (line.value.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return std::nullopt;
  return line;
}

}  // namespace pellora::cores
