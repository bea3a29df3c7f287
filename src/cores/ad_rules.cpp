#include "cores/ad_rules.h"

#include "endpoints/endpoints.h"

namespace pellora::cores {

std::string AdListURL() { return endpoints::ServiceBaseURL() + "/assets/dns/ad-domains.txt"; }

json::Value AdRuleProviders() {
  json::Map provider{
      {"type", "http"},     {"behavior", "domain"}, {"format", "text"}, {"path", "./rules/pellora-ads.txt"},
      {"url", AdListURL()}, {"interval", 86400},
  };
  return json::Map{{kAdRuleProviderName, provider}};
}

}  // namespace pellora::cores
