#pragma once

// Datagrams through a SOCKS5 UDP relay. The control connection that asked
// for the relay stays open as long as the relay is used (the server ends
// the association when it closes).

#include <boost/asio/ip/udp.hpp>
#include <memory>

#include "net/stream.h"

namespace pellora::proxycore::outbound {

std::unique_ptr<net::PacketConn> MakeSocks5PacketConn(std::unique_ptr<net::Stream> control,
                                                      asio::ip::udp::socket relay);

}  // namespace pellora::proxycore::outbound
