#include <openssl/crypto.h>

#include "base/sha256.h"
#include "proxycore/api/request.h"

namespace pellora::proxycore::api {

bool Authorized(std::string_view authorization, std::string_view secret) {
  // Comparing digests keeps the time independent of where, and whether by
  // length, the texts differ.
  std::string expected = Sha256("Bearer " + std::string(secret));
  std::string given = Sha256(authorization);
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

}  // namespace pellora::proxycore::api
