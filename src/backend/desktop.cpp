#include "backend/desktop.h"

namespace pellora::backend {
namespace {

bool IsString(const Options& options, const char* name, std::string_view want) {
  auto it = options.find(name);
  return it != options.end() && it->second.is_string() && it->second.get_ref<const std::string&>() == want;
}

bool NamesPrivateServer(const Options& options) {
  return IsString(options, "target", kPrivateTarget) &&
         IsString(options, "private_protocol", platform::kProtocolAmneziaWG);
}

}  // namespace

Desktop::Desktop(Client client, OptionsFunc options) : client_(std::move(client)), options_(std::move(options)) {}

Result<> Desktop::Heartbeat(const Context& ctx, const std::string& slot, const platform::Device& device,
                            const platform::Traffic& traffic) {
  return client_.Heartbeat(ctx, slot, device, traffic);
}

Result<> Desktop::Release(const Context& ctx, const std::string& slot) { return client_.Release(ctx, slot); }

Result<platform::Pick> Desktop::Pick(const Context& ctx, const std::string& key, const platform::Device& device,
                                     bool require_google) {
  std::string access_key = key;
  if (key.empty()) {
    auto grant = client_.PublicAccess(ctx, device);
    if (!grant) return Fail(grant.error());
    if (grant->Key.empty() || grant->Scope != kPublicScope) return Fail(kPublicAccessInvalid);
    access_key = grant->Key;
  } else if (options_ && NamesPrivateServer(options_())) {
    return privatePick(ctx, key, device, require_google);
  }
  auto pick = assignment(ctx, key, access_key, device, require_google);
  if (pick && pick->Fallback == kFallbackAmnezia && !require_google) return Fail(kPublicPoolUnavailable);
  return pick;
}

Result<platform::Pick> Desktop::assignment(const Context& ctx, const std::string& caller_key, const std::string& key,
                                           const platform::Device& device, bool require_google) const {
  if (caller_key.empty()) {
    const Options pool{{"target", "auto"}, {"random", true}, {"public_pool", true}};
    return client_.PickOptions(ctx, key, false, pool, device);
  }
  if (!options_) return client_.Pick(ctx, key, device, require_google);
  return client_.PickOptions(ctx, key, require_google, options_(), device);
}

Result<platform::Pick> Desktop::privatePick(const Context& ctx, const std::string& key, const platform::Device& device,
                                            bool require_google) const {
  if (require_google) return Fail(kGooglePrivateConflict);
  auto profile = client_.PrivateAWG(ctx, key, device);
  if (!profile) return Fail(profile.error());
  if (profile->UAPI.empty() || profile->Address.empty()) return Fail(kPrivateProfileInvalid);
  platform::Pick pick;
  pick.Protocol = platform::kProtocolAmneziaWG;
  pick.Config = json::Write(json::Value(*profile));
  pick.Country = kPrivateCountry;
  pick.Service = kPrivateService;
  return pick;
}

}  // namespace pellora::backend
