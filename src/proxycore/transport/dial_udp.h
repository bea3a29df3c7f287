#pragma once

// A UDP socket connected to a proxy server's address (resolved like the
// TCP dial), for protocols that relay datagrams over plain UDP.

#include <boost/asio/ip/udp.hpp>

#include "proxycore/outbound/outbound.h"

namespace pellora::proxycore {

asio::awaitable<asio::ip::udp::socket> DialUdpSocket(const OutboundDeps& deps, const std::string& host, uint16_t port,
                                                     error_code& ec);
// Same, to an address already known.
asio::ip::udp::socket ConnectUdpSocket(const asio::any_io_executor& executor, const asio::ip::udp::endpoint& peer,
                                       error_code& ec);

}  // namespace pellora::proxycore
