#include "base/secret_compare.h"
#include "proxycore/api/request.h"

namespace pellora::proxycore::api {

bool Authorized(std::string_view authorization, std::string_view secret) {
  return SecretsEqual("Bearer " + std::string(secret), authorization);
}

}  // namespace pellora::proxycore::api
