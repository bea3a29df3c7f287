#pragma once

// The firewall mark of a socket (Linux SO_MARK), which policy routing uses
// to keep the tunnel's own datagrams out of the tunnel. Platforms without
// marks refuse a non-zero one.

#include <boost/asio/ip/udp.hpp>
#include <cstdint>

#include "base/error.h"

namespace pellora::awg {

Result<> SetSocketMark(boost::asio::ip::udp::socket& socket, uint32_t mark);

}  // namespace pellora::awg
