#pragma once

// The VLESS wire format (version 0). Pure: no I/O.
//
//   request:  VERSION=0 UUID(16) ADDONS_LENGTH ADDONS CMD ADDR(V2Ray form), then data
//             CMD 1 = TCP, 2 = UDP
//   response: VERSION=0 ADDONS_LENGTH ADDONS..., then data
//   UDP (both directions): LENGTH(2, big endian) PAYLOAD per datagram

#include <optional>
#include <string>
#include <string_view>

#include "net/stream.h"

namespace pellora::proxycore::outbound::vless {

inline constexpr uint8_t kCommandTcp = 0x01;
inline constexpr uint8_t kCommandUdp = 0x02;

// `uuid` is the 16-byte user id; `addons` (at most 255 bytes) name a flow.
std::optional<std::string> RequestHeader(std::string_view uuid, uint8_t command, const net::Target& target,
                                         std::string_view addons = {});

// The number of add-on bytes after a response's first two bytes; nullopt
// when the version is not 0.
std::optional<std::size_t> ResponseAddonsSize(std::string_view first2);

// A datagram in its 2-byte length frame; nullopt when over 65535 bytes.
std::optional<std::string> UdpFrame(std::string_view payload);

}  // namespace pellora::proxycore::outbound::vless
