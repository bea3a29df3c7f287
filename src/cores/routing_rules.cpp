/*
 * Turns the user's site and application lists into rule texts for RuntimeConfig, plus the closing
 * rule that decides all remaining traffic. The append functions add to the caller's list as they
 * go, so a failure can leave earlier rules in it and the list must then be dropped.
 */
#include "cores/routing_rules.h"

#include "cores/site_name.h"

namespace pellora::cores {
namespace {

constexpr std::size_t kMaxSiteBytes = 253;

bool HasAny(std::string_view text, std::string_view bytes) {
  return text.find_first_of(bytes) != std::string_view::npos;
}

}  // namespace

Result<> AppendSiteRules(const RuntimeOptions& options, std::vector<std::string>& rules) {
  for (const auto& raw : options.Sites) {
    std::string site = SiteRuleName(raw);
    if (site.empty()) continue;
    // A comma separates the fields of a rule, so one inside a name would change the rule's
    // meaning.
    if (HasAny(site, ",/ \t\r\n") || site.size() > kMaxSiteBytes) return Fail("invalid site rule");
    if (options.SiteMode == "direct") rules.push_back("DOMAIN-SUFFIX," + site + ",DIRECT");
    if (options.SiteMode == "proxy") rules.push_back("DOMAIN-SUFFIX," + site + ",PROXY");
  }
  return {};
}

Result<> AppendApplicationRules(const RuntimeOptions& options, std::vector<std::string>& rules) {
  // Any mode but "black", an empty one included, sends the listed applications through the tunnel.
  const std::string policy = options.AppsMode == "black" ? "DIRECT" : "PROXY";
  for (const auto& app : options.Apps) {
    if (app.empty() || HasAny(app, ",/\\ \t\r\n")) return Fail("invalid application rule");
    rules.push_back("PROCESS-NAME," + app + "," + policy);
  }
  return {};
}

std::string FinalRule(const RuntimeOptions& options) {
  // An empty list does not count: "white" with no applications still ends in "MATCH,PROXY", not
  // with all traffic direct.
  bool only_listed_apps = options.AppsMode == "white" && !options.Apps.empty();
  bool only_listed_sites = options.SiteMode == "proxy" && !options.Sites.empty();
  return only_listed_apps || only_listed_sites ? "MATCH,DIRECT" : "MATCH,PROXY";
}

}  // namespace pellora::cores
