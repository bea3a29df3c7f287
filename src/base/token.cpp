#include "base/token.h"

#include <openssl/rand.h>

#include "base/fatal.h"
#include "base/hex.h"

namespace pellora {

std::string RandomBytes(std::size_t size) {
  std::string bytes(size, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1) {
    Fatal("random source unavailable");
  }
  return bytes;
}

uint32_t RandomBelow(uint32_t bound) {
  std::string bytes = RandomBytes(sizeof(uint32_t));
  uint32_t value = 0;
  for (char c : bytes) value = value << 8 | static_cast<uint8_t>(c);
  return value % bound;
}

std::string Token() { return HexEncode(RandomBytes(24)); }

}  // namespace pellora
