#include "support/ip_packets.h"

#include <algorithm>

namespace pellora::testing {
namespace {

constexpr uint8_t kIcmp = 1;
constexpr uint8_t kUdp = 17;

uint16_t Checksum(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to, uint32_t sum = 0) {
  for (std::size_t i = from; i < to; i += 2) sum += (uint32_t{bytes[i]} << 8) | (i + 1 < to ? bytes[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void Put16(std::vector<uint8_t>& bytes, std::size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<uint8_t>(value);
}

std::vector<uint8_t> Ipv4Packet(Ipv4 source, Ipv4 destination, uint8_t protocol, std::size_t payload_size) {
  std::vector<uint8_t> packet(20 + payload_size, 0);
  packet[0] = 0x45;
  Put16(packet, 2, static_cast<uint16_t>(packet.size()));
  packet[8] = 64;  // TTL
  packet[9] = protocol;
  std::copy(source.begin(), source.end(), packet.begin() + 12);
  std::copy(destination.begin(), destination.end(), packet.begin() + 16);
  Put16(packet, 10, Checksum(packet, 0, 20));
  return packet;
}

}  // namespace

std::vector<uint8_t> UdpPacket(Ipv4 source, Ipv4 destination, uint16_t source_port, uint16_t destination_port,
                               std::string_view payload) {
  auto packet = Ipv4Packet(source, destination, kUdp, 8 + payload.size());
  Put16(packet, 20, source_port);
  Put16(packet, 22, destination_port);
  Put16(packet, 24, static_cast<uint16_t>(8 + payload.size()));
  std::copy(payload.begin(), payload.end(), packet.begin() + 28);
  // The pseudo-header: addresses, protocol and UDP length.
  uint32_t pseudo = kUdp + 8 + static_cast<uint32_t>(payload.size());
  for (std::size_t i = 12; i < 20; i += 2) pseudo += (uint32_t{packet[i]} << 8) | packet[i + 1];
  uint16_t sum = Checksum(packet, 20, packet.size(), pseudo);
  Put16(packet, 26, sum == 0 ? 0xffff : sum);
  return packet;
}

std::vector<uint8_t> IcmpEcho(Ipv4 source, Ipv4 destination, uint16_t id, uint16_t sequence, std::string_view payload) {
  auto packet = Ipv4Packet(source, destination, kIcmp, 8 + payload.size());
  packet[20] = 8;  // echo request
  Put16(packet, 24, id);
  Put16(packet, 26, sequence);
  std::copy(payload.begin(), payload.end(), packet.begin() + 28);
  Put16(packet, 22, Checksum(packet, 20, packet.size()));
  return packet;
}

std::optional<Ipv4View> ReadIpv4(const std::vector<uint8_t>& packet) {
  if (packet.size() < 20 || (packet[0] >> 4) != 4) return std::nullopt;
  const std::size_t header = (packet[0] & 0x0f) * 4u;
  if (header < 20 || packet.size() < header) return std::nullopt;
  Ipv4View view;
  std::copy_n(packet.begin() + 12, 4, view.source.begin());
  std::copy_n(packet.begin() + 16, 4, view.destination.begin());
  view.protocol = packet[9];
  view.payload.assign(packet.begin() + static_cast<std::ptrdiff_t>(header), packet.end());
  return view;
}

}  // namespace pellora::testing
