#include "proxycore/tun/offload.h"

#include <cstring>

namespace pellora::proxycore::tun {
namespace {

constexpr uint8_t kProtocolTcp = 6;
constexpr uint8_t kNeedsChecksum = 1;  // flags: complete the sum from csum_start
constexpr uint8_t kGsoTcpV4 = 1, kGsoTcpV6 = 4;
constexpr std::size_t kTcpChecksumOffset = 16;
constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kOptionEnd = 0, kOptionNop = 1, kOptionMss = 2;

uint16_t Be16(std::span<const uint8_t> bytes, std::size_t at) { return bytes[at] << 8 | bytes[at + 1]; }

void PutBe16(std::span<uint8_t> bytes, std::size_t at, uint16_t value) {
  bytes[at] = value >> 8;
  bytes[at + 1] = value & 0xff;
}

// Where a packet's TCP header starts and how long it is; both 0 when the
// packet is not TCP (or not whole).
struct TcpPart {
  std::size_t start = 0;
  std::size_t length = 0;
  bool v6 = false;
};

TcpPart FindTcp(std::span<const uint8_t> packet) {
  TcpPart tcp;
  if (packet.empty()) return {};
  // IPv4: a fragment holds a piece of a segment, never one whole.
  if (packet[0] >> 4 == 4 && packet.size() >= 20 && packet[9] == kProtocolTcp && (Be16(packet, 6) & 0x3fff) == 0) {
    tcp.start = (packet[0] & 0x0f) * 4u;
  } else if (packet[0] >> 4 == 6 && packet.size() >= 40 && packet[6] == kProtocolTcp) {
    tcp.start = 40;
    tcp.v6 = true;
  } else {
    return {};
  }
  if (tcp.start < 20 || packet.size() < tcp.start + 20) return {};
  tcp.length = (packet[tcp.start + 12] >> 4) * 4u;
  if (tcp.length < 20 || packet.size() < tcp.start + tcp.length) return {};
  return tcp;
}

// The ones'-complement sum of the pseudo-header of a packet of `size`
// bytes, folded, not inverted.
uint16_t PseudoHeaderSum(std::span<const uint8_t> packet, std::size_t size, const TcpPart& tcp) {
  const std::size_t segment = size - tcp.start;
  const std::size_t addresses = tcp.v6 ? 8 : 12, address_bytes = tcp.v6 ? 32 : 8;
  uint64_t sum = kProtocolTcp + (segment >> 16) + (segment & 0xffff);
  for (std::size_t at = addresses; at < addresses + address_bytes; at += 2) sum += Be16(packet, at);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

void RaiseMss(std::span<uint8_t> packet, const TcpPart& tcp) {
  std::size_t at = tcp.start + 20;
  const std::size_t end = tcp.start + tcp.length;
  while (at < end && packet[at] != kOptionEnd) {
    if (packet[at] == kOptionNop) {
      ++at;
      continue;
    }
    if (at + 1 >= end || packet[at + 1] < 2) return;
    if (packet[at] == kOptionMss && packet[at + 1] == 4 && at + 4 <= end) PutBe16(packet, at + 2, 0xffff);
    at += packet[at + 1];
  }
}

void PutHost16(OffloadHeader& header, std::size_t at, uint16_t value) { std::memcpy(&header[at], &value, 2); }

}  // namespace

std::span<uint8_t> FromDevice(std::span<uint8_t> frame) {
  if (frame.size() < kOffloadHeaderSize) return {};
  std::span<uint8_t> packet = frame.subspan(kOffloadHeaderSize);
  const TcpPart tcp = FindTcp(packet);
  if (tcp.length > 0 && (packet[tcp.start + 13] & kTcpSyn) != 0) RaiseMss(packet, tcp);
  return packet;
}

OffloadHeader ForDevice(std::span<uint8_t> start, std::size_t size, int device_mtu) {
  OffloadHeader header{};
  const TcpPart tcp = FindTcp(start);
  if (tcp.length == 0) return header;
  PutBe16(start, tcp.start + kTcpChecksumOffset, PseudoHeaderSum(start, size, tcp));
  const std::size_t headers = tcp.start + tcp.length;
  header[0] = kNeedsChecksum;
  PutHost16(header, 2, static_cast<uint16_t>(headers));
  PutHost16(header, 6, static_cast<uint16_t>(tcp.start));
  PutHost16(header, 8, kTcpChecksumOffset);
  const std::size_t segment = static_cast<std::size_t>(device_mtu) > headers ? device_mtu - headers : 0;
  if (segment > 0 && size - headers > segment) {
    header[1] = tcp.v6 ? kGsoTcpV6 : kGsoTcpV4;
    PutHost16(header, 4, static_cast<uint16_t>(segment));
  }
  return header;
}

}  // namespace pellora::proxycore::tun
