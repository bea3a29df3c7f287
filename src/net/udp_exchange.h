#pragma once

// One request/answer exchange over UDP: the request goes out in one
// datagram, and the answer is the first datagram from the peer's address and
// port that the caller accepts (others are dropped and the wait goes on).
// Answers longer than `max_bytes` are cut. The socket is closed on every
// path.

#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "net/stream.h"

namespace pellora::net {

using AnswerFilter = std::function<bool(std::string_view answer)>;

struct UdpRequest {
  asio::ip::udp::endpoint peer;
  std::string payload;
  std::size_t max_bytes = 1232;
  std::chrono::nanoseconds timeout = std::chrono::seconds(2);
  AnswerFilter accept;  // empty: the first answer is taken
};

// nullopt on a socket error or when the time runs out.
asio::awaitable<std::optional<std::string>> UdpExchange(UdpRequest request);

// The same for a caller outside the event loop: blocks the calling thread.
// The wait also ends at the deadline of `ctx`, and at once when `ctx` is
// cancelled; a context that has already ended sends nothing.
std::optional<std::string> UdpExchange(const Context& ctx, UdpRequest request);

}  // namespace pellora::net
