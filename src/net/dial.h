#pragma once

// Connects TCP and UDP sockets to a server: an IP literal is used as is, a
// name goes through the caller's resolver; TCP tries the addresses in order,
// each within a connect deadline. Every socket carries the process's
// outbound mark (net/socket_mark.h).

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/stream.h"

namespace pellora::net {

inline constexpr std::chrono::seconds kConnectTimeout{10};
// Bound for every handshake above TCP (TLS, WebSocket, HTTP/2, proxy replies).
inline constexpr std::chrono::seconds kHandshakeTimeout{15};

// Resolves a host name to IP addresses in the resolver's order.
using ResolveFunction =
    std::function<asio::awaitable<std::vector<asio::ip::address>>(std::string host, error_code& ec)>;

// The literal itself, or what `resolve` gives for a name; host_not_found
// when there is no resolver or no address.
asio::awaitable<std::vector<asio::ip::address>> ResolveServer(const ResolveFunction& resolve, const std::string& host,
                                                              error_code& ec);

// Connects to the first of `addresses` that answers, each tried within
// `timeout`; Nagle is off on the result. Fails with host_not_found when the
// list is empty.
asio::awaitable<asio::ip::tcp::socket> ConnectTcp(asio::any_io_executor executor,
                                                  const std::vector<asio::ip::address>& addresses, uint16_t port,
                                                  std::chrono::steady_clock::duration timeout, error_code& ec);

asio::awaitable<asio::ip::tcp::socket> DialTcpSocket(const ResolveFunction& resolve, const std::string& host,
                                                     uint16_t port, error_code& ec);

// A UDP socket connected to the first address of `host`.
asio::awaitable<asio::ip::udp::socket> DialUdpSocket(const ResolveFunction& resolve, const std::string& host,
                                                     uint16_t port, error_code& ec);
// Same, to an address already known.
asio::ip::udp::socket ConnectUdpSocket(const asio::any_io_executor& executor, const asio::ip::udp::endpoint& peer,
                                       error_code& ec);

}  // namespace pellora::net
