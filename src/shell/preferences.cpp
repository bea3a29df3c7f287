#include "shell/preferences.h"

#include "winhost/private_state.h"
#include "winhost/processes.h"

namespace pellora::shell {
namespace {

constexpr std::size_t kMaxKeyBytes = 2048;
constexpr std::size_t kMaxCountries = 80;
constexpr std::size_t kMaxApps = 200;
constexpr std::size_t kMaxSites = 500;
constexpr std::size_t kMaxSiteBytes = 253;

bool ValidSite(const std::string& site) {
  return site.size() <= kMaxSiteBytes && site.find_first_of(",/\\\r\n ") == std::string::npos;
}

}  // namespace

void to_json(json::Value& out, const Preferences& p) {
  out = json::Value::object();
  out["target"] = p.Target;
  out["privateProtocol"] = p.PrivateProtocol;
  out["deviceId"] = p.DeviceID;
  out["key"] = p.Key;
  out["keyName"] = p.KeyName;
  out["free"] = p.Free;
  out["tun"] = p.TUN;
  out["tunMode"] = p.TunMode;
  out["ads"] = p.Ads;
  out["google"] = p.Google;
  out["showStats"] = p.ShowStats;
  out["halloween"] = p.Halloween;
  out["countries"] = p.Countries;
  out["strict"] = p.Strict;
  out["appsMode"] = p.AppsMode;
  out["apps"] = p.Apps;
  out["siteMode"] = p.SiteMode;
  out["sites"] = p.Sites;
}

bool Read(const json::Value& in, Preferences& out) {
  return json::Reader(in)
      .Field("target", out.Target)
      .Field("privateProtocol", out.PrivateProtocol)
      .Field("deviceId", out.DeviceID)
      .Field("key", out.Key)
      .Field("keyName", out.KeyName)
      .Field("free", out.Free)
      .Field("tun", out.TUN)
      .Field("tunMode", out.TunMode)
      .Field("ads", out.Ads)
      .Field("google", out.Google)
      .Field("showStats", out.ShowStats)
      .Field("halloween", out.Halloween)
      .Field("countries", out.Countries)
      .Field("strict", out.Strict)
      .Field("appsMode", out.AppsMode)
      .Field("apps", out.Apps)
      .Field("siteMode", out.SiteMode)
      .Field("sites", out.Sites)
      .ok();
}

Result<Preferences> Checked(Preferences p) {
  if (p.Key.size() > kMaxKeyBytes || p.Countries.size() > kMaxCountries || p.Apps.size() > kMaxApps ||
      p.Sites.size() > kMaxSites) {
    return Fail(kSettingsLimit);
  }
  for (const auto& app : p.Apps) {
    if (!winhost::IsApplicationName(app)) return Fail(kInvalidApplication);
  }
  for (const auto& site : p.Sites) {
    if (!ValidSite(site)) return Fail(kInvalidDomain);
  }
  if (p.AppsMode != "black" && p.AppsMode != "white") p.AppsMode = "black";
  if (p.SiteMode != "direct" && p.SiteMode != "proxy") p.SiteMode = "off";
  if (p.TunMode != "global" && p.TunMode != "rules") p.TunMode = "rules";
  return p;
}

Preferences LoadPreferences(const std::filesystem::path& dir) {
  Preferences stored;
  if (!winhost::LoadPrivate(dir / kSettingsFile, stored)) return Preferences{};
  return stored;
}

Result<> SavePreferences(const std::filesystem::path& dir, const Preferences& p) {
  return winhost::SavePrivate(dir / kSettingsFile, p);
}

desktop::RoutingSettings RoutingOf(const Preferences& p) {
  return {p.TUN, p.Ads, p.TunMode, p.AppsMode, p.SiteMode, p.Apps, p.Sites};
}

}  // namespace pellora::shell
