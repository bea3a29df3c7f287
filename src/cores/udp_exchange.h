#pragma once

// One request/answer exchange over UDP with an IPv4 peer. The socket code is
// kept here, apart from the DNS logic, so another platform can supply its
// own unit.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"

namespace pellora::cores {

struct UdpPeer {
  std::string ipv4;
  uint16_t port = 0;
};

// Sends `request` in one datagram to `peer` and waits for an answer: a
// datagram from that address and port, read into a buffer of `max_bytes`
// (longer datagrams are cut), that `accept` approves. Datagrams it refuses
// are dropped and the wait goes on. The wait ends at the earlier of `timeout`
// and the deadline of `ctx`, and at once when `ctx` is cancelled; a context
// that has already ended sends nothing. nullopt on a socket error, when the
// time runs out or when `ctx` ends. The socket is closed on every path.
std::optional<std::string> UdpExchange(const Context& ctx, const UdpPeer& peer, std::string_view request,
                                       std::size_t max_bytes, std::chrono::milliseconds timeout,
                                       const std::function<bool(std::string_view)>& accept);

}  // namespace pellora::cores
