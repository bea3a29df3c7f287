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

std::string Token() { return HexEncode(RandomBytes(24)); }

}  // namespace pellora
