#include "base/secret_compare.h"

#include <openssl/crypto.h>

#include <string>

#include "base/sha256.h"

namespace pellora {

// Comparing digests, every byte of them, hides the length too.
bool SecretsEqual(std::string_view expected, std::string_view offered) {
  const std::string a = Sha256(expected);
  const std::string b = Sha256(offered);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pellora
