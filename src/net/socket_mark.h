#pragma once

// Firewall marks of sockets (Linux SO_MARK), which policy routing uses to
// keep a tunnel's own traffic out of the tunnel. Platforms without marks
// refuse a non-zero one.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>

#include "base/error.h"
#include "net/asio.h"

namespace pellora::net {

// The socket must be open.
Result<> SetSocketMark(asio::ip::udp::socket& socket, uint32_t mark);
Result<> SetSocketMark(asio::ip::tcp::socket& socket, uint32_t mark);

// The mark that every socket this process opens towards the outside
// carries: set once at start, before the first dial; 0 (the default)
// leaves sockets unmarked. ConnectTcp and ConnectUdpSocket apply it; code
// that opens an outbound socket of its own calls MarkOutbound once the
// socket is open and before it sends.
void SetOutboundMark(uint32_t mark);
error_code MarkOutbound(asio::ip::tcp::socket& socket);
error_code MarkOutbound(asio::ip::udp::socket& socket);

}  // namespace pellora::net
