#pragma once

// Bytes for checking that data arrives intact: random, so that no two
// stretches look alike, and the same for the same seed.

#include <cstddef>
#include <random>
#include <string>

namespace pellora::testing {

inline std::string SeededBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace pellora::testing
