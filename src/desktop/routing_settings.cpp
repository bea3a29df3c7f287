#include "desktop/routing_settings.h"

#include "cores/ad_rules.h"
#include "cores/routing_rules.h"
#include "cores/site_name.h"

namespace pellora::desktop {

std::vector<std::string> PlannedRules(const RoutingSettings& s) {
  if (s.TUN && s.TunMode == "global") return {"Режим: TUN · глобальный — всё через узел", "MATCH,PROXY"};
  std::vector<std::string> lines{std::string("Режим: ") + (s.TUN ? "TUN · по правилам" : "Прокси")};
  if (s.BlockAds) lines.push_back(std::string(cores::kAdRejectRule) + " (реклама)");
  const bool listSites = s.SiteMode == "direct" || s.SiteMode == "proxy";
  for (const auto& raw : s.Sites) {
    const std::string site = cores::SiteRuleName(raw);
    if (listSites && !site.empty())
      lines.push_back("DOMAIN-SUFFIX," + site + (s.SiteMode == "direct" ? ",DIRECT" : ",PROXY"));
  }
  const std::string appTarget = s.AppsMode == "black" ? "DIRECT" : "PROXY";
  for (const auto& app : s.Apps) {
    if (!app.empty()) lines.push_back("PROCESS-NAME," + app + "," + appTarget);
  }
  lines.push_back(cores::FinalRule(RoutingOptions(s)));
  return lines;
}

cores::RuntimeOptions RoutingOptions(const RoutingSettings& s) {
  cores::RuntimeOptions options;
  options.TUN = s.TUN;
  options.BlockAds = s.BlockAds;
  options.Global = s.TUN && s.TunMode == "global";
  options.AppsMode = s.AppsMode;
  options.SiteMode = s.SiteMode;
  options.Apps = s.Apps;
  options.Sites = s.Sites;
  return options;
}

}  // namespace pellora::desktop
