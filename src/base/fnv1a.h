#pragma once

// FNV-1a with 32 bits: a quick hash of bytes, for spreading keys and for
// the wire formats that name it; no defence against chosen input. A hash
// over several pieces passes each piece the hash of those before.

#include <cstdint>
#include <string_view>

namespace pellora {

inline constexpr uint32_t kFnv1a32Basis = 2166136261u;

constexpr uint32_t Fnv1a32(std::string_view bytes, uint32_t hash = kFnv1a32Basis) {
  for (char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  return hash;
}

}  // namespace pellora
