#include "proxycore/route/rule.h"

#include <vector>

#include "proxycore/route/domain_set.h"

namespace pellora::proxycore::route {
namespace {

std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> out;
  while (true) {
    std::size_t comma = line.find(',');
    std::string_view field = line.substr(0, comma);
    while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    out.emplace_back(field);
    if (comma == std::string_view::npos) return out;
    line.remove_prefix(comma + 1);
  }
}

struct TypeEntry {
  std::string_view keyword;
  RuleType type;
  std::string_view name;
};

constexpr TypeEntry kTypes[] = {
    {"DOMAIN", RuleType::kDomain, "Domain"},
    {"DOMAIN-SUFFIX", RuleType::kDomainSuffix, "DomainSuffix"},
    {"DOMAIN-KEYWORD", RuleType::kDomainKeyword, "DomainKeyword"},
    {"IP-CIDR", RuleType::kIpCidr, "IPCIDR"},
    {"IP-CIDR6", RuleType::kIpCidr, "IPCIDR"},
    {"RULE-SET", RuleType::kRuleSet, "RuleSet"},
    {"PROCESS-NAME", RuleType::kProcessName, "ProcessName"},
    {"MATCH", RuleType::kMatch, "Match"},
};

}  // namespace

std::string_view TypeName(RuleType type) {
  for (const TypeEntry& e : kTypes) {
    if (e.type == type) return e.name;
  }
  return "";
}

Result<Rule> ParseRule(std::string_view line) {
  std::vector<std::string> f = SplitFields(line);
  const TypeEntry* entry = nullptr;
  for (const TypeEntry& e : kTypes) {
    if (f[0] == e.keyword) entry = &e;
  }
  if (entry == nullptr) return Fail("unsupported rule type");
  Rule rule;
  rule.type = entry->type;
  if (rule.type == RuleType::kMatch) {
    if (f.size() != 2 || f[1].empty()) return Fail("invalid rule");
    rule.policy = f[1];
    return rule;
  }
  if (f.size() < 3 || f.size() > 4 || f[1].empty() || f[2].empty()) return Fail("invalid rule");
  rule.payload = f[1];
  rule.policy = f[2];
  if (f.size() == 4) {
    if (f[3] != "no-resolve") return Fail("invalid rule");
    rule.no_resolve = true;
  }
  switch (rule.type) {
    case RuleType::kDomain:
    case RuleType::kDomainSuffix:
    case RuleType::kDomainKeyword:
      rule.payload = NormalizeDomain(rule.payload);
      break;
    case RuleType::kIpCidr:
      rule.cidr = wire::ParseIpPrefix(rule.payload);
      if (!rule.cidr) return Fail("invalid rule");
      break;
    default:
      break;
  }
  return rule;
}

}  // namespace pellora::proxycore::route
