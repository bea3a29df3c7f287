#pragma once

// One line of "rules": "TYPE,payload,policy[,no-resolve]" or "MATCH,policy".

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::route {

enum class RuleType { kDomain, kDomainSuffix, kDomainKeyword, kIpCidr, kRuleSet, kProcessName, kMatch };

struct Rule {
  RuleType type = RuleType::kMatch;
  std::string payload;  // domain, suffix, network, provider or process name
  std::string policy;   // DIRECT, REJECT, a group or a proxy name
  bool no_resolve = false;
  std::optional<wire::IpPrefix> cidr;  // for kIpCidr
};

// Fails with "invalid rule" or "unsupported rule type".
Result<Rule> ParseRule(std::string_view line);

// The name the controller shows: "Domain", "DomainSuffix", "IPCIDR", ...
std::string_view TypeName(RuleType type);

}  // namespace pellora::proxycore::route
