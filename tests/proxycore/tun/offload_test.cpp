#include "proxycore/tun/offload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pellora::proxycore::tun {
namespace {

constexpr int kDeviceMtu = 1280;

uint16_t Host16(const OffloadHeader& header, std::size_t at) {
  uint16_t value;
  std::memcpy(&value, &header[at], 2);
  return value;
}

struct Packet {
  int version = 4;
  uint8_t protocol = 6;
  std::size_t tcp_header = 20;  // with options
  std::size_t payload = 0;
  uint8_t tcp_flags = 0x10;  // ACK
  uint16_t fragment = 0;     // IPv4 flags and offset
};

// An IP packet with TEST-NET addresses, a TCP (or other) header and a
// payload of counting bytes; the checksum field holds junk that the
// offload must replace.
std::vector<uint8_t> Build(const Packet& p) {
  const std::size_t ip = p.version == 4 ? 20 : 40;
  std::vector<uint8_t> packet(ip + p.tcp_header + p.payload);
  if (p.version == 4) {
    packet[0] = 0x45;
    packet[2] = packet.size() >> 8;
    packet[3] = packet.size() & 0xff;
    packet[6] = p.fragment >> 8;
    packet[7] = p.fragment & 0xff;
    packet[9] = p.protocol;
    const uint8_t addresses[8] = {192, 0, 2, 2, 198, 51, 100, 10};
    std::memcpy(&packet[12], addresses, 8);
  } else {
    packet[0] = 0x60;
    packet[4] = (packet.size() - ip) >> 8;
    packet[5] = (packet.size() - ip) & 0xff;
    packet[6] = p.protocol;
    for (int i = 0; i < 32; ++i) packet[8 + i] = static_cast<uint8_t>(i % 16 == 0 ? 0x20 : i * 7);
  }
  packet[ip + 12] = static_cast<uint8_t>(p.tcp_header / 4 << 4);
  packet[ip + 13] = p.tcp_flags;
  packet[ip + 16] = 0xde;
  packet[ip + 17] = 0xad;
  for (std::size_t i = ip + 20; i < ip + p.tcp_header; ++i) packet[i] = 1;  // NOP options
  for (std::size_t i = ip + p.tcp_header; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 13);
  return packet;
}

uint32_t Sum(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to) {
  uint32_t sum = 0;
  for (std::size_t i = from; i < to; i += 2) sum += bytes[i] << 8 | (i + 1 < to ? bytes[i + 1] : 0);
  return sum;
}

uint16_t Fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

// What the kernel does with a partial checksum: sums from csum_start to the
// end, the field included, and stores the complement at csum_offset.
void Complete(std::vector<uint8_t>& packet, const OffloadHeader& header) {
  const std::size_t start = Host16(header, 6), field = start + Host16(header, 8);
  const uint16_t checksum = ~Fold(Sum(packet, start, packet.size()));
  packet[field] = checksum >> 8;
  packet[field + 1] = checksum & 0xff;
}

// Whether the TCP checksum verifies as a receiver checks it.
bool ChecksumValid(const std::vector<uint8_t>& packet, int version) {
  const std::size_t ip = version == 4 ? 20 : 40, segment = packet.size() - ip;
  uint32_t sum = Sum(packet, ip, packet.size()) + 6 + segment;
  sum += version == 4 ? Sum(packet, 12, 20) : Sum(packet, 8, 40);
  return Fold(sum) == 0xffff;
}

TEST(OffloadTest, TcpSegmentsLeaveWithTheirChecksumAndCutForTheDevice) {
  struct Case {
    const char* name;
    Packet packet;
    uint8_t gso_type;   // 0: not cut
    uint16_t gso_size;  // the device's segment
  };
  const Case cases[] = {
      {"ipv4 large", {.payload = 60000}, 1, kDeviceMtu - 40},
      {"ipv4 with options", {.tcp_header = 32, .payload = 30001}, 1, kDeviceMtu - 52},
      {"ipv4 one segment", {.payload = kDeviceMtu - 40}, 0, 0},
      {"ipv4 bare ack", {}, 0, 0},
      {"ipv4 odd length", {.payload = 2501}, 1, kDeviceMtu - 40},
      {"ipv6 large", {.version = 6, .payload = 40000}, 4, kDeviceMtu - 60},
      {"ipv6 one segment", {.version = 6, .payload = kDeviceMtu - 60}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packet = Build(c.packet);
    const std::vector<uint8_t> before = packet;
    const OffloadHeader header = ForDevice(packet, packet.size(), kDeviceMtu);
    const std::size_t ip = c.packet.version == 4 ? 20 : 40;
    EXPECT_EQ(header[0], 1);  // the kernel completes the checksum
    EXPECT_EQ(header[1], c.gso_type);
    EXPECT_EQ(Host16(header, 2), ip + c.packet.tcp_header);
    EXPECT_EQ(Host16(header, 4), c.gso_size);
    EXPECT_EQ(Host16(header, 6), ip);
    EXPECT_EQ(Host16(header, 8), 16);
    // Only the checksum field changed, and completing it gives a segment
    // that verifies.
    std::vector<uint8_t> unchanged = packet;
    unchanged[ip + 16] = before[ip + 16];
    unchanged[ip + 17] = before[ip + 17];
    EXPECT_EQ(unchanged, before);
    Complete(packet, header);
    EXPECT_TRUE(ChecksumValid(packet, c.packet.version));
  }
}

TEST(OffloadTest, OtherPacketsLeaveAsTheyAre) {
  const Packet cases[] = {
      {.protocol = 17, .tcp_header = 20, .payload = 3000},  // UDP
      {.protocol = 1, .tcp_header = 20, .payload = 8},      // ICMP
      {.payload = 3000, .fragment = 0x2000},                // first fragment of a segment
      {.payload = 100, .fragment = 0x00b9},                 // a later fragment
      {.version = 6, .protocol = 44, .payload = 3000},      // IPv6 with a fragment header
  };
  for (const Packet& p : cases) {
    std::vector<uint8_t> packet = Build(p);
    const std::vector<uint8_t> before = packet;
    EXPECT_EQ(ForDevice(packet, packet.size(), kDeviceMtu), OffloadHeader{}) << int(p.protocol) << " " << p.fragment;
    EXPECT_EQ(packet, before);
  }
}

TEST(OffloadTest, TheKernelsSynOffersTheLargestMss) {
  struct Case {
    const char* name;
    uint8_t flags;
    std::vector<uint8_t> options;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"syn", 0x02, {2, 4, 0x04, 0xd8, 4, 2, 1, 1}, {2, 4, 0xff, 0xff, 4, 2, 1, 1}},
      {"syn after other options",
       0x02,
       {1, 1, 4, 2, 2, 4, 0x05, 0x8c, 0, 0, 0, 0},
       {1, 1, 4, 2, 2, 4, 0xff, 0xff, 0, 0, 0, 0}},
      {"syn-ack", 0x12, {2, 4, 0x04, 0xd8}, {2, 4, 0xff, 0xff}},
      {"not a syn", 0x10, {2, 4, 0x04, 0xd8}, {2, 4, 0x04, 0xd8}},
      {"after the end of the list", 0x02, {0, 2, 2, 4, 0x04, 0xd8, 0, 0}, {0, 2, 2, 4, 0x04, 0xd8, 0, 0}},
      {"option too long for the header", 0x02, {1, 1, 1, 1, 1, 2, 4, 0x04}, {1, 1, 1, 1, 1, 2, 4, 0x04}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> frame(kOffloadHeaderSize, 0);
    const std::vector<uint8_t> packet =
        Build({.tcp_header = 20 + c.options.size(), .payload = 4, .tcp_flags = c.flags});
    frame.insert(frame.end(), packet.begin(), packet.end());
    std::copy(c.options.begin(), c.options.end(), frame.begin() + kOffloadHeaderSize + 40);
    const std::span<uint8_t> taken = FromDevice(frame);
    ASSERT_EQ(taken.size(), packet.size());
    EXPECT_EQ(taken.data(), frame.data() + kOffloadHeaderSize);
    EXPECT_EQ(std::vector<uint8_t>(taken.begin() + 40, taken.begin() + 40 + c.options.size()), c.expected);
  }
  std::vector<uint8_t> short_frame(kOffloadHeaderSize - 1, 0);
  EXPECT_TRUE(FromDevice(short_frame).empty());
}

}  // namespace
}  // namespace pellora::proxycore::tun
