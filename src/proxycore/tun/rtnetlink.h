#pragma once

// A small client of the kernel's routing netlink: adds policy rules and
// default routes, and deletes the rules or routes that a caller picks from
// the kernel's lists. Each call opens a socket of its own, sends its
// requests one at a time and waits for each answer at most kNetlinkTimeout.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::tun {

inline constexpr auto kNetlinkTimeout = std::chrono::seconds(2);

enum class IpFamily { kV4, kV6 };

// What a matching rule does: look the destination up in `table`, or
// answer "network unreachable" at once.
enum class RuleAction { kLookup, kUnreachable };

struct PolicyRule {
  IpFamily family = IpFamily::kV4;
  uint32_t priority = 0;
  RuleAction action = RuleAction::kLookup;
  uint32_t table = 0;                // kLookup only
  uint32_t fwmark = 0;               // 0: any mark
  std::optional<wire::IpPrefix> to;  // none: every destination
  uint8_t protocol = 0;              // who installed the rule
};

// A default route of `table` through `device`.
struct DefaultRoute {
  IpFamily family = IpFamily::kV4;
  uint32_t table = 0;
  std::string device;
  uint8_t protocol = 0;
};

Result<> AddRule(const PolicyRule& rule);
Result<> AddRoute(const DefaultRoute& route);

// Deletes every rule of `family` that `pick` chooses (the rule as the
// kernel lists it; `to` is left empty); the number deleted.
Result<int> DeleteRules(IpFamily family, const std::function<bool(const PolicyRule&)>& pick);
// Deletes every route of `family` in `table`; the number deleted.
Result<int> DeleteRoutes(IpFamily family, uint32_t table);

}  // namespace pellora::proxycore::tun
