#pragma once

// IP address texts for Asio's address type, parsed and written by wire so
// that every part of the program reads and writes addresses by one rule.

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::net {

// The address written in `text` (brackets allowed, no zone, mapped IPv6
// addresses as IPv4); nullopt for anything else, host names included.
std::optional<boost::asio::ip::address> ParseIpLiteral(std::string_view text);
// An IPv4-mapped IPv6 address as its IPv4 address; any other as it is.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);
// The canonical text of `address`, without a scope.
std::string FormatIp(const boost::asio::ip::address& address);
// The 4 or 16 bytes of `address` as they stand in a packet.
std::string RawIp(const boost::asio::ip::address& address);

}  // namespace pellora::net
