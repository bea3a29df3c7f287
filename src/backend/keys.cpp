// The calls about access keys: the key check, rebinding a key to this device,
// the public access key, and the personal AmneziaWG profile of a key.

#include "backend/client.h"

namespace pellora::backend {

Result<KeyCheck> Client::Check(const Context& ctx, const std::string& key, const platform::Device& device) const {
  return post<KeyCheck>(ctx, "/api/v1/check", json::Map{{"device", device}, {"key", key}});
}

Result<> Client::Rebind(const Context& ctx, const std::string& key, const platform::Device& device) const {
  auto answer = post(ctx, "/api/v1/rebind", json::Map{{"device", device}, {"key", key}});
  if (!answer) return Fail(answer.error());
  return {};
}

Result<PublicAccessGrant> Client::PublicAccess(const Context& ctx, const platform::Device& device) const {
  return post<PublicAccessGrant>(ctx, "/api/v1/public/access", json::Map{{"device_id", device.ID}});
}

Result<FreeProfile> Client::PrivateAWG(const Context& ctx, const std::string& key,
                                       const platform::Device& device) const {
  return post<FreeProfile>(ctx, "/api/v1/private/awg", json::Map{{"device_id", device.ID}, {"key", key}});
}

}  // namespace pellora::backend
