#include "proxycore/tun/auto_route.h"

#include "proxycore/log/log.h"
#include "proxycore/tun/rtnetlink.h"

namespace pellora::proxycore::tun {
namespace {

constexpr uint32_t kMainTable = 254;

wire::IpPrefix Prefix(const char* text) { return *wire::ParseIpPrefix(text); }

IpFamily FamilyOf(const wire::IpPrefix& prefix) { return prefix.address.is4 ? IpFamily::kV4 : IpFamily::kV6; }

bool IsOurs(const PolicyRule& rule) {
  return rule.protocol == kRouteProtocol && rule.priority >= kOwnTrafficPriority && rule.priority <= kStrictPriority;
}

PolicyRule Rule(IpFamily family, uint32_t priority, RuleAction action) {
  return {.family = family, .priority = priority, .action = action, .table = kMainTable, .protocol = kRouteProtocol};
}

// The rules of one family, in the order of the header's table.
std::vector<PolicyRule> RulesFor(IpFamily family, const RouteOptions& options) {
  std::vector<PolicyRule> rules = {Rule(family, kOwnTrafficPriority, RuleAction::kLookup),
                                   Rule(family, kOwnTrafficStopPriority, RuleAction::kUnreachable)};
  for (PolicyRule& rule : rules) rule.fwmark = kOwnMark;
  std::vector<wire::IpPrefix> outside = family == IpFamily::kV4
                                            ? std::vector{Prefix("127.0.0.0/8"), Prefix("169.254.0.0/16")}
                                            : std::vector{Prefix("::1/128"), Prefix("fe80::/10")};
  for (const wire::IpPrefix& prefix : options.exclude) {
    if (FamilyOf(prefix) == family) outside.push_back(prefix);
  }
  for (const wire::IpPrefix& prefix : outside) {
    rules.push_back(Rule(family, kStayOutsidePriority, RuleAction::kLookup));
    rules.back().to = prefix;
  }
  if (family == IpFamily::kV4) {
    rules.push_back(Rule(family, kTunnelPriority, RuleAction::kLookup));
    rules.back().table = kRouteTable;
  }
  if (options.strict) rules.push_back(Rule(family, kStrictPriority, RuleAction::kUnreachable));
  return rules;
}

Result<> InstallAll(const RouteOptions& options) {
  if (auto added = AddRoute({.table = kRouteTable, .device = options.device, .protocol = kRouteProtocol}); !added) {
    return Fail("route into " + options.device + ": " + added.error().text());
  }
  std::vector<IpFamily> families = {IpFamily::kV4};
  if (options.strict) families.push_back(IpFamily::kV6);
  for (IpFamily family : families) {
    for (const PolicyRule& rule : RulesFor(family, options)) {
      if (auto added = AddRule(rule); !added) {
        return Fail("routing rule " + std::to_string(rule.priority) + ": " + added.error().text());
      }
    }
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<AutoRoute>> AutoRoute::Install(const RouteOptions& options) {
  auto leftovers = RemoveAll();
  if (!leftovers) return Fail("cannot remove earlier routing rules: " + leftovers.error().text());
  if (*leftovers > 0) log::Info("removed " + std::to_string(*leftovers) + " routing rules left by an earlier run");
  std::unique_ptr<AutoRoute> route(new AutoRoute());
  if (auto installed = InstallAll(options); !installed) return Fail(installed.error());
  return route;
}

AutoRoute::~AutoRoute() {
  if (auto removed = RemoveAll(); !removed) log::Warning("cannot remove routing rules: " + removed.error().text());
}

Result<int> AutoRoute::RemoveAll() {
  int removed = 0;
  for (IpFamily family : {IpFamily::kV4, IpFamily::kV6}) {
    auto rules = DeleteRules(family, IsOurs);
    if (!rules) return Fail(rules.error());
    removed += *rules;
    if (auto routes = DeleteRoutes(family, kRouteTable); !routes) return Fail(routes.error());
  }
  return removed;
}

}  // namespace pellora::proxycore::tun
