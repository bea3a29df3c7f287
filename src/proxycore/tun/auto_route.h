#pragma once

// Policy routing that sends the system's traffic into the TUN adapter
// ("auto-route"). The adapter's default route lives in a table of our own;
// rules in a block of priorities of our own, ahead of the main table's,
// decide what reaches that table:
//
//   kOwnTrafficPriority      fwmark kOwnMark   lookup main   the core's own sockets
//   kOwnTrafficStopPriority  fwmark kOwnMark   unreachable   ... never into the adapter
//   kStayOutsidePriority     to loopback, link-local and each
//                            route-exclude-address  lookup main
//   kTunnelPriority          all (IPv4)        lookup kRouteTable
//   kStrictPriority          all               unreachable   strict only
//
// With "strict-route" nothing falls through to the main table, not even
// when the adapter is gone, and IPv6 (which the adapter does not carry)
// is refused rather than sent around the tunnel; without it IPv6 is left
// alone. Every rule and route carries kRouteProtocol, which is how a later
// run tells ours from anyone else's.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::tun {

inline constexpr uint32_t kRouteTable = 9180;
inline constexpr uint32_t kOwnMark = 0x9180;
inline constexpr uint8_t kRouteProtocol = 167;
inline constexpr uint32_t kOwnTrafficPriority = 9180;
inline constexpr uint32_t kOwnTrafficStopPriority = 9181;
inline constexpr uint32_t kStayOutsidePriority = 9182;
inline constexpr uint32_t kTunnelPriority = 9183;
inline constexpr uint32_t kStrictPriority = 9184;

struct RouteOptions {
  std::string device;
  std::vector<wire::IpPrefix> exclude;  // IPv4 or IPv6
  bool strict = false;
};

class AutoRoute {
 public:
  // Removes what an earlier run left behind, then installs the rules and
  // the adapter's route; on a failure removes what it had installed.
  static Result<std::unique_ptr<AutoRoute>> Install(const RouteOptions& options);
  // Removes every rule and route of ours.
  ~AutoRoute();
  AutoRoute(const AutoRoute&) = delete;
  AutoRoute& operator=(const AutoRoute&) = delete;

  // Removes every rule and route of ours, whichever run made them; the
  // number of rules removed.
  static Result<int> RemoveAll();

 private:
  AutoRoute() = default;
};

}  // namespace pellora::proxycore::tun
