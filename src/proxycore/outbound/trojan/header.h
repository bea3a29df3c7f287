#pragma once

// The Trojan wire format. Pure: no I/O.
//
//   request: hex(SHA-224(password)) (56 bytes) CRLF CMD ADDR CRLF, then data
//            CMD 1 = connect, 3 = UDP associate; ADDR in SOCKS form
//   UDP frame (both directions, after a UDP request):
//            ADDR LENGTH(2, big endian) CRLF PAYLOAD

#include <optional>
#include <string>
#include <string_view>

#include "net/stream.h"

namespace pellora::proxycore::outbound::trojan {

inline constexpr uint8_t kCommandConnect = 0x01;
inline constexpr uint8_t kCommandUdpAssociate = 0x03;

// The 56 lower-case hex digits that stand for the password on the wire.
std::string PasswordHash(std::string_view password);

std::optional<std::string> RequestHeader(std::string_view password_hash, uint8_t command, const net::Target& target);

std::optional<std::string> UdpFrame(const net::Target& target, std::string_view payload);

// The head of a UDP frame: the address, and the payload length that
// follows. `head` must hold the whole address, the length and CRLF.
struct UdpFrameHead {
  net::Target from;
  std::size_t payload_size = 0;
};
std::optional<UdpFrameHead> ParseUdpFrameHead(std::string_view head);

}  // namespace pellora::proxycore::outbound::trojan
