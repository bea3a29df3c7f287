#pragma once

// SOCKS5 (RFC 1928) byte layouts, without I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/stream.h"

namespace pellora::proxycore::inbound::socks5 {

inline constexpr uint8_t kVersion = 5;
inline constexpr uint8_t kNoAuth = 0x00;
inline constexpr uint8_t kNoAcceptableMethod = 0xff;
inline constexpr uint8_t kCmdConnect = 1;
inline constexpr uint8_t kCmdUdpAssociate = 3;

enum class Reply : uint8_t {
  kSucceeded = 0,
  kGeneralFailure = 1,
  kNotAllowed = 2,
  kHostUnreachable = 4,
  kConnectionRefused = 5,
  kCommandNotSupported = 7,
  kAddressTypeNotSupported = 8,
};

// The number of bytes of a complete request "VER CMD RSV ATYP ADDR PORT"
// at the start of `data`: 0 when more bytes are needed, nullopt when the
// request is malformed.
std::optional<std::size_t> RequestSize(std::string_view data);

struct Request {
  uint8_t command = 0;
  net::Target target;
};

// Parses a complete request (RequestSize bytes); nullopt when malformed.
std::optional<Request> ParseRequest(std::string_view data);

// "ATYP ADDR PORT" for an address (IP literal or name).
std::string EncodeAddress(const net::Target& target);

// A reply with the bound address.
std::string BuildReply(Reply reply, const net::Target& bound);

// A UDP datagram "RSV RSV FRAG ATYP ADDR PORT DATA": the target and the
// offset of DATA; nullopt when malformed or fragmented.
std::optional<std::pair<net::Target, std::size_t>> ParseUdpHeader(std::string_view datagram);
std::string BuildUdpHeader(const net::Target& from);

}  // namespace pellora::proxycore::inbound::socks5
