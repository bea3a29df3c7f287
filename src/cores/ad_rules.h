#pragma once

// The advertising rule list that the core downloads from the service itself
// and refreshes daily, and the rule that rejects what it names.

#include <string>

#include "base/json.h"

namespace pellora::cores {

inline constexpr const char* kAdRuleProviderName = "pellora-ads";
inline constexpr const char* kAdRejectRule = "RULE-SET,pellora-ads,REJECT";

// The service's ad list address: the service base address and
// "/assets/dns/ad-domains.txt".
std::string AdListURL();

// The "rule-providers" member: {"pellora-ads": provider}.
json::Value AdRuleProviders();

}  // namespace pellora::cores
