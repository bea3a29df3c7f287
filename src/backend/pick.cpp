// The assignment calls: POST /api/v1/pick with and without selection options.

#include "backend/client.h"

namespace pellora::backend {
namespace {

// The option members that reach the service; every other option (such as
// "private_protocol" or "public_pool") stays in the program.
constexpr const char* kForwardedOptions[] = {"country_priority", "strict_countries", "exclude_services",
                                             "exclude_names",    "target",           "random"};

json::Map PickBody(const std::string& key, const platform::Device& device, bool require_google) {
  return {
      {"caps", json::Map{{"quic", true}, {"utls", true}}},
      {"device", device},
      {"key", key},
      {"require_google", require_google},
  };
}

bool AsksForPublicPool(const Options& options) {
  auto it = options.find("public_pool");
  return it != options.end() && it->second.is_boolean() && it->second.get<bool>();
}

}  // namespace

Result<platform::Pick> Client::Pick(const Context& ctx, const std::string& key, const platform::Device& device,
                                    bool require_google) const {
  return post<platform::Pick>(ctx, "/api/v1/pick", PickBody(key, device, require_google));
}

Result<platform::Pick> Client::PickOptions(const Context& ctx, const std::string& key, bool require_google,
                                           const Options& options, const platform::Device& device) const {
  json::Map body = PickBody(key, device, require_google);
  if (AsksForPublicPool(options)) body["caps"] = json::Map{{"quic", false}, {"utls", true}};
  for (const char* name : kForwardedOptions) {
    if (auto it = options.find(name); it != options.end()) body[name] = it->second;
  }
  return post<platform::Pick>(ctx, "/api/v1/pick", body);
}

}  // namespace pellora::backend
