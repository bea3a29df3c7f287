#pragma once

// The few fields of an IP packet header the device routes by. Pure.

#include <cstdint>
#include <span>

namespace pellora::awg {

// The source or destination address, 4 bytes for IPv4 and 16 for IPv6;
// empty when the packet is too short for its header or neither version.
std::span<const uint8_t> SourceAddress(std::span<const uint8_t> packet);
std::span<const uint8_t> DestinationAddress(std::span<const uint8_t> packet);

// The packet's length as its header gives it (IPv4 total length, IPv6 40 +
// payload length); 0 when that is shorter than the header or longer than
// `packet`, whose tail beyond it is padding.
std::size_t PacketLength(std::span<const uint8_t> packet);

}  // namespace pellora::awg
