#pragma once

// The user's preferences: the record, its defaults, its stored form
// settings.bin (a protected state file in the data folder, the record's JSON
// with every member in declared order), and the checks a save applies.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "desktop/routing_settings.h"

namespace pellora::shell {

inline constexpr const char* kSettingsFile = "settings.bin";
inline constexpr const char* kSettingsLimit = "settings_limit";
inline constexpr const char* kInvalidApplication = "invalid_application";
inline constexpr const char* kInvalidDomain = "invalid_domain";

struct Preferences {
  std::string Target;                  // "target": "auto" or a private server
  std::string PrivateProtocol;         // "privateProtocol": "mieru" or "amneziawg"
  std::string DeviceID;                // "deviceId": set by the program only
  std::string Key;                     // "key": the access key; empty: none
  std::string KeyName;                 // "keyName": the key's display name
  bool Free = false;                   // "free": the free connection even with a key
  bool TUN = false;                    // "tun": TUN mode instead of proxy mode
  std::string TunMode;                 // "tunMode": "global" or "rules"
  bool Ads = false;                    // "ads": block advertising
  bool Google = false;                 // "google": servers that reach Google
  bool ShowStats = true;               // "showStats": speed and time on the home screen
  bool Halloween = false;              // "halloween": the seasonal decoration pack
  std::vector<std::string> Countries;  // "countries": preferred country codes, in order
  bool Strict = false;                 // "strict": only the preferred countries
  std::string AppsMode = "black";      // "appsMode": "black" or "white"
  std::vector<std::string> Apps;       // "apps": executable file names
  std::string SiteMode = "off";        // "siteMode": "off", "direct" or "proxy"
  std::vector<std::string> Sites;      // "sites": domain names
};

void to_json(json::Value& out, const Preferences& p);
bool Read(const json::Value& in, Preferences& out);

// The record a save may store: the limits checked in order (counts and the
// key: "settings_limit"; each application: "invalid_application"; each
// site: "invalid_domain"; the first failure wins), then the modes
// normalised (exact comparison): appsMode to "black" unless "white",
// siteMode to "off" unless "direct" or "proxy", tunMode to "rules" unless
// "global". Entries are neither trimmed nor lower-cased.
Result<Preferences> Checked(Preferences p);

// The stored preferences over the defaults; the defaults alone when
// settings.bin is missing or unreadable.
Preferences LoadPreferences(const std::filesystem::path& dir);
// Writes settings.bin. Errors: those of the protected write.
Result<> SavePreferences(const std::filesystem::path& dir, const Preferences& p);

// The routing settings the engine takes from the preferences.
desktop::RoutingSettings RoutingOf(const Preferences& p);

}  // namespace pellora::shell
