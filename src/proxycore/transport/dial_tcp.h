#pragma once

// Connects a TCP socket to a proxy server: an IP literal is used as is, a
// name goes through the outbound's server resolver; the addresses are tried
// in order, each within a connect deadline.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "proxycore/outbound/outbound.h"

namespace pellora::proxycore {

inline constexpr std::chrono::seconds kConnectTimeout{10};
// Bound for every handshake above TCP (TLS, WebSocket, HTTP/2, proxy replies).
inline constexpr std::chrono::seconds kHandshakeTimeout{15};

asio::awaitable<std::vector<asio::ip::address>> ResolveServer(const OutboundDeps& deps, const std::string& host,
                                                              error_code& ec);

// Connects to the first of `addresses` that answers, each tried within
// `timeout`; Nagle is off on the result. Fails with host_not_found when the
// list is empty.
asio::awaitable<asio::ip::tcp::socket> ConnectTcp(asio::any_io_executor executor,
                                                  const std::vector<asio::ip::address>& addresses, uint16_t port,
                                                  std::chrono::steady_clock::duration timeout, error_code& ec);

asio::awaitable<asio::ip::tcp::socket> DialTcpSocket(const OutboundDeps& deps, const std::string& host, uint16_t port,
                                                     error_code& ec);

}  // namespace pellora::proxycore
