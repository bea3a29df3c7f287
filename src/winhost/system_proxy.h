#pragma once

// The current user's system proxy settings: read, write, and put back only
// what this program itself changed.
//
// An instance restarted as root through pkexec works for the user who asked
// (CurrentUser) but cannot reach that user's settings; there every
// operation fails without opening any settings, so root's own settings are
// never read or written in the user's place.
//
// The settings are shared with every other program of the user, so nothing
// here makes RestoreProxy's read-compare-write atomic against outside
// changes; the comparison only keeps the program from overwriting a change
// that was already made. The operations keep no state.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace pellora::winhost {

inline constexpr uint32_t kProxyTypeDirect = 0x1;      // direct connections allowed
inline constexpr uint32_t kProxyTypeProxy = 0x2;       // use Server
inline constexpr uint32_t kProxyTypeAutoURL = 0x4;     // use AutoURL
inline constexpr uint32_t kProxyTypeAutoDetect = 0x8;  // automatic detection

inline constexpr const char* kProxyQueryFailed = "proxy query failed";
inline constexpr const char* kProxyUpdateFailed = "proxy update failed";

// One snapshot of the settings. Equal when all four fields are equal, texts
// byte for byte.
struct ProxyState {
  uint32_t Flags = 0;
  std::string Server;   // "host:port", or "http=h:p;https=h:p;..." per protocol
  std::string Bypass;   // ";"-separated patterns, "<local>" for local addresses
  std::string AutoURL;  // automatic-configuration script address

  bool operator==(const ProxyState&) const = default;
};

// JSON form: {"Flags":n,"Server":"","Bypass":"","AutoURL":""} in this order.
// Reading requires all four members: a state with one missing or null is
// refused rather than completed with empty fields.
void to_json(json::Value& out, const ProxyState& state);
bool Read(const json::Value& in, ProxyState& out);

// The settings now in force, or "proxy query failed" (also in a pkexec
// instance).
Result<ProxyState> QueryProxy();

// Writes all four settings (an empty AutoURL clears the old address) and lets
// running programs see them. A text holding a zero byte fails with EINVAL
// before anything changes; otherwise a failure, also in a pkexec instance,
// is "proxy update failed".
Result<> SetProxy(const ProxyState& state);

// Writes `previous` back only if the settings now in force equal `applied`;
// otherwise leaves them alone and returns nothing. The error of the query or
// of the write is returned unchanged.
Result<> RestoreProxy(const ProxyState& previous, const ProxyState& applied);

}  // namespace pellora::winhost
