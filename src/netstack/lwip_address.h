#pragma once

// IP addresses between Asio's type and lwIP's.

#include <boost/asio/ip/address.hpp>

#include "lwip/ip_addr.h"
#include "net/asio.h"

namespace pellora::netstack {

ip_addr_t ToLwip(const asio::ip::address& address);
asio::ip::address FromLwip(const ip_addr_t& address);

}  // namespace pellora::netstack
