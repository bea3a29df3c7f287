#pragma once

#include <cstdint>
#include <string>

namespace pellora {

// A random secret: 24 bytes from the cryptographic random source as 48
// lower-case hex digits. A failure of the random source ends the program with
// "random source unavailable"; there is no error result.
std::string Token();

// `size` bytes from the cryptographic random source, or the same end of the
// program on failure.
std::string RandomBytes(std::size_t size);

// A random number below `bound` (which must not be 0), from the same source.
uint32_t RandomBelow(uint32_t bound);

}  // namespace pellora
