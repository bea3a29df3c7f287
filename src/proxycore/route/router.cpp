#include "proxycore/route/router.h"

#include "proxycore/route/process_lookup.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::route {
namespace {

// True when `address` (a literal or a resolved address; an IPv4-mapped one
// counts as IPv4) lies in `network`.
bool InNetwork(const wire::IpPrefix& network, const std::string& address) {
  auto ip = wire::ParseHostAddress(address);
  return ip && network.Contains(*ip);
}

}  // namespace

Router::Router(std::vector<Rule> rules, config::Mode mode, config::FindProcessMode find_process,
               const RuleSets& rule_sets, net::ResolveFunction resolve)
    : rules_(std::move(rules)),
      mode_(mode),
      find_process_(find_process),
      rule_sets_(rule_sets),
      resolve_(std::move(resolve)) {}

bool Router::MatchName(const Rule& rule, const std::string& host) const {
  if (host.empty()) return false;
  switch (rule.type) {
    case RuleType::kDomain:
      return host == rule.payload;
    case RuleType::kDomainSuffix:
      return host == rule.payload || (host.size() > rule.payload.size() && host.ends_with(rule.payload) &&
                                      host[host.size() - rule.payload.size() - 1] == '.');
    case RuleType::kDomainKeyword:
      return host.find(rule.payload) != std::string::npos;
    case RuleType::kRuleSet: {
      std::shared_ptr<const DomainSet> set = rule_sets_.Find(rule.payload);
      return set != nullptr && set->Contains(host);
    }
    default:
      return false;
  }
}

asio::awaitable<Decision> Router::Match(Metadata& m) const {
  if (mode_ == config::Mode::kGlobal) co_return Decision{"PROXY", "Match", ""};
  if (mode_ == config::Mode::kDirect) co_return Decision{"DIRECT", "Match", ""};
  const std::string host = NormalizeDomain(m.host);
  bool resolved = false, process_looked_up = false;
  std::vector<std::string> addresses;
  if (!m.destination_ip.empty()) addresses.push_back(m.destination_ip);
  for (const Rule& rule : rules_) {
    bool hit = false;
    switch (rule.type) {
      case RuleType::kMatch:
        hit = true;
        break;
      case RuleType::kIpCidr:
        if (!host.empty() && addresses.empty() && !rule.no_resolve && !resolved) {
          resolved = true;
          error_code ec;
          std::vector<asio::ip::address> found = co_await resolve_(host, ec);
          for (const auto& a : found) addresses.push_back(a.to_string());
        }
        for (const std::string& a : addresses) hit = hit || InNetwork(*rule.cidr, a);
        break;
      case RuleType::kProcessName:
        if (find_process_ == config::FindProcessMode::kOff) break;
        if (!process_looked_up && m.process.empty()) {
          process_looked_up = true;
          auto name = FindProcessName({m.source_ip, m.source_port, m.inbound_ip, m.inbound_port, m.network == "udp"});
          if (name) m.process = *name;
        }
        hit = !m.process.empty() && m.process == rule.payload;
        break;
      default:
        hit = MatchName(rule, host);
    }
    if (hit) co_return Decision{rule.policy, std::string(TypeName(rule.type)), rule.payload};
  }
  co_return Decision{"DIRECT", "Match", ""};
}

Result<std::vector<Rule>> ParseRules(const config::Config& config) {
  std::vector<Rule> rules;
  for (const std::string& line : config.rules) {
    auto rule = ParseRule(line);
    if (!rule) return Fail(rule.error().text() + ": " + line);
    if (rule->type == RuleType::kRuleSet) {
      bool known = false;
      for (const auto& p : config.rule_providers) known = known || p.name == rule->payload;
      if (!known) return Fail("unknown rule-provider: " + line);
    }
    rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace pellora::proxycore::route
