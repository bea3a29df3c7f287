#pragma once

// Desktop: the session's Backend over the service client. Its Pick chooses one
// of three routes to an assignment:
//
//   key empty ──> public access key ──> /api/v1/pick (public pool, random)
//   key set, options name "veesp-riga" + "amneziawg" ──> /api/v1/private/awg
//                                                       (pick built here)
//   key set otherwise ──> /api/v1/pick with the user's key and options
//
// Heartbeat and Release pass the lease calls through unchanged.
//
// Thread-safety: immutable; any number of threads may call it at once. The
// options function is called afresh for each use and takes the application's
// lock inside, so callers may hold the session lock (never the other order).

#include <functional>
#include <string>

#include "backend/client.h"
#include "platform/contracts.h"

namespace pellora::backend {

inline constexpr const char* kPublicAccessInvalid = "public access invalid";
inline constexpr const char* kGooglePrivateConflict = "Google-required mode is incompatible with private AmneziaWG";
inline constexpr const char* kPrivateProfileInvalid = "private AWG profile invalid";
inline constexpr const char* kPublicPoolUnavailable = "public pool unavailable";

inline constexpr const char* kPublicScope = "public";
inline constexpr const char* kPrivateTarget = "veesp-riga";
inline constexpr const char* kPrivateCountry = "LV";
inline constexpr const char* kPrivateService = "Личный сервер · Рига";
inline constexpr const char* kFallbackAmnezia = "amnezia";

// The user's current selection options; each call returns a new map.
using OptionsFunc = std::function<Options()>;

class Desktop final : public platform::Backend {
 public:
  // `options` may be empty: the key route then sends no option members.
  explicit Desktop(Client client, OptionsFunc options = {});

  Result<> Heartbeat(const Context& ctx, const std::string& slot, const platform::Device& device,
                     const platform::Traffic& traffic) override;
  Result<platform::Pick> Pick(const Context& ctx, const std::string& key, const platform::Device& device,
                              bool require_google) override;
  Result<> Release(const Context& ctx, const std::string& slot) override;

 private:
  // The private AmneziaWG route: the personal profile as a pick without lease.
  Result<platform::Pick> privatePick(const Context& ctx, const std::string& key, const platform::Device& device,
                                     bool require_google) const;
  // The assignment from /api/v1/pick on the public or the key route.
  Result<platform::Pick> assignment(const Context& ctx, const std::string& caller_key, const std::string& key,
                                    const platform::Device& device, bool require_google) const;

  const Client client_;
  const OptionsFunc options_;
};

}  // namespace pellora::backend
