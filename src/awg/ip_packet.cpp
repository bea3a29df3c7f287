#include "awg/ip_packet.h"

namespace pellora::awg {
namespace {

constexpr std::size_t kIPv4Header = 20;
constexpr std::size_t kIPv6Header = 40;

int Version(std::span<const uint8_t> packet) {
  if (packet.empty()) return 0;
  const int version = packet[0] >> 4;
  if (version == 4 && packet.size() >= kIPv4Header) return 4;
  if (version == 6 && packet.size() >= kIPv6Header) return 6;
  return 0;
}

std::size_t Be16(std::span<const uint8_t> packet, std::size_t at) {
  return (std::size_t{packet[at]} << 8) | packet[at + 1];
}

}  // namespace

std::span<const uint8_t> SourceAddress(std::span<const uint8_t> packet) {
  switch (Version(packet)) {
    case 4:
      return packet.subspan(12, 4);
    case 6:
      return packet.subspan(8, 16);
  }
  return {};
}

std::span<const uint8_t> DestinationAddress(std::span<const uint8_t> packet) {
  switch (Version(packet)) {
    case 4:
      return packet.subspan(16, 4);
    case 6:
      return packet.subspan(24, 16);
  }
  return {};
}

std::size_t PacketLength(std::span<const uint8_t> packet) {
  std::size_t length = 0, header = 0;
  switch (Version(packet)) {
    case 4:
      length = Be16(packet, 2);
      header = kIPv4Header;
      break;
    case 6:
      length = kIPv6Header + Be16(packet, 4);
      header = kIPv6Header;
      break;
    default:
      return 0;
  }
  return length < header || length > packet.size() ? 0 : length;
}

}  // namespace pellora::awg
