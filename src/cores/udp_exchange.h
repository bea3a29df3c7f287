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

namespace pellora::cores {

struct UdpPeer {
  std::string ipv4;
  uint16_t port = 0;
};

// Sends `request` in one datagram to `peer` and waits until `timeout` has
// passed for an answer: a datagram from that address and port, read into a
// buffer of `max_bytes` (longer datagrams are cut), that `accept` approves.
// Datagrams it refuses are dropped and the wait goes on. nullopt on a socket
// error or when the time runs out. The socket is closed on every path.
std::optional<std::string> UdpExchange(const UdpPeer& peer, std::string_view request, std::size_t max_bytes,
                                       std::chrono::milliseconds timeout,
                                       const std::function<bool(std::string_view)>& accept);

}  // namespace pellora::cores
