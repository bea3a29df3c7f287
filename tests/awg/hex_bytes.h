#pragma once

// Byte vectors written as hex in the tests' tables.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"

namespace pellora::awg {

inline std::vector<uint8_t> Unhex(std::string_view hex) {
  auto bytes = HexDecode(hex);
  return bytes ? std::vector<uint8_t>(bytes->begin(), bytes->end()) : std::vector<uint8_t>{};
}

template <std::size_t N>
std::array<uint8_t, N> UnhexArray(std::string_view hex) {
  std::array<uint8_t, N> out{};
  auto bytes = Unhex(hex);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

template <class Bytes>
std::string Hex(const Bytes& bytes) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace pellora::awg
