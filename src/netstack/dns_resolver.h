#pragma once

// Name resolution through the stack: the names a dial gives are asked of
// the stack's own DNS servers, over UDP through the tunnel, never of the
// system's resolver. A queries when the stack has an IPv4 address, AAAA
// queries when it has an IPv6 one; the servers are asked in the order
// configured, each for at most the stack's DNS attempt timeout, until one
// answers.

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "net/asio.h"

namespace pellora::netstack {

class Stack;

inline constexpr uint16_t kDnsPort = 53;

// The addresses of `name` that the stack can reach, IPv4 ones first, within
// `ctx`. Fails with host_not_found when a server says the name does not
// exist or has no usable address (or the name cannot be asked for),
// timed_out when no server answered in time or the deadline of `ctx`
// passed, operation_aborted when `ctx` was cancelled.
asio::awaitable<std::vector<asio::ip::address>> Resolve(Stack& stack, const Context& ctx, const std::string& name,
                                                        error_code& ec);

}  // namespace pellora::netstack
