#pragma once

// IPv4 packets built and read by the tests: UDP datagrams and ICMP echo
// messages with correct checksums, so a real kernel takes them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::testing {

using Ipv4 = std::array<uint8_t, 4>;

std::vector<uint8_t> UdpPacket(Ipv4 source, Ipv4 destination, uint16_t source_port, uint16_t destination_port,
                               std::string_view payload);
std::vector<uint8_t> IcmpEcho(Ipv4 source, Ipv4 destination, uint16_t id, uint16_t sequence, std::string_view payload);

// What a test looks for in a packet that came back.
struct Ipv4View {
  Ipv4 source{};
  Ipv4 destination{};
  uint8_t protocol = 0;
  std::vector<uint8_t> payload;  // after the IPv4 header
};
std::optional<Ipv4View> ReadIpv4(const std::vector<uint8_t>& packet);

}  // namespace pellora::testing
