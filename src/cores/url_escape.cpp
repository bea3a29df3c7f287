#include "cores/url_escape.h"

#include <algorithm>

namespace pellora::cores {
namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void PutEscaped(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

}  // namespace

std::string escapePathSegment(std::string_view segment) {
  constexpr std::string_view kKept = "$&+-.:=@_~";
  bool only_dots = !segment.empty() && std::all_of(segment.begin(), segment.end(), [](char c) { return c == '.'; });
  std::string out;
  for (char c : segment) {
    if (!only_dots && (IsAlnum(c) || kKept.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      PutEscaped(out, c);
    }
  }
  return out;
}

}  // namespace pellora::cores
