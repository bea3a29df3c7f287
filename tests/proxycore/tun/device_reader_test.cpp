#include "proxycore/tun/device_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "netstack/stack_pair.h"
#include "netstack/udp_service.h"
#include "proxycore/tun/offload.h"
#include "support/ip_packets.h"
#include "support/seeded_bytes.h"

namespace pellora::proxycore::tun {
namespace {

using namespace std::chrono_literals;
using testing::Ip;
using testing::SeededBytes;

constexpr uint16_t kPort = 9000;

// The payload of datagram `seq`: its number, then bytes seeded by it;
// every fifth is short (copied into the stack), the rest large (lent to
// it in their rooms).
std::string Payload(uint32_t seq) {
  std::string payload = SeededBytes(seq % 5 == 0 ? 100 : 40000 + seq * 37 % 20000, seq);
  std::memcpy(payload.data(), &seq, sizeof seq);
  return payload;
}

// Datagram `seq` to the stack's port from 10.0.0.1, as a device frame: no
// offload header fields set, then the IPv4 packet.
std::vector<uint8_t> Frame(uint32_t seq) {
  std::vector<uint8_t> frame(kOffloadHeaderSize, 0);
  const std::vector<uint8_t> packet = testing::UdpPacket({10, 0, 0, 1}, {10, 0, 0, 2}, 12345, kPort, Payload(seq));
  frame.insert(frame.end(), packet.begin(), packet.end());
  return frame;
}

// The kernel writes datagrams faster than the stack takes them in, so
// that the reading passes to the helper and back again and again: every
// one reaches the stack whole, and in the order written.
TEST(DeviceReaderTest, PacketsArriveWholeAndInOrderAcrossHandOvers) {
  asio::io_context io;
  auto stack = netstack::Stack::Create(io.get_executor(), {.addresses = {Ip("10.0.0.2")}, .mtu = 65535},
                                       [](const netstack::OutgoingPacket&) {})
                   .value();
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  const int buffer = 4 << 20;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  const timeval give_up{30, 0};  // a reader that stopped must not hang the kernel's end
  setsockopt(fds[1], SOL_SOCKET, SO_SNDTIMEO, &give_up, sizeof give_up);

  constexpr uint32_t kDatagrams = 1500;
  std::vector<uint32_t> seen;
  int damaged = 0;
  testing::UdpService service(*stack, Ip("10.0.0.2"), kPort, [&](std::string_view datagram) {
    uint32_t seq = 0;
    if (datagram.size() >= sizeof seq) std::memcpy(&seq, datagram.data(), sizeof seq);
    seen.push_back(seq);
    damaged += datagram != Payload(seq);
    return std::nullopt;
  });
  asio::posix::stream_descriptor device(io, fds[0]);
  DeviceReader reader(device, *stack);
  reader.Start();
  std::thread kernel([&] {
    for (uint32_t seq = 0; seq < kDatagrams; ++seq) {
      const std::vector<uint8_t> frame = Frame(seq);
      if (write(fds[1], frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return;
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (seen.size() < kDatagrams && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
  kernel.join();
  reader.Stop();
  close(fds[1]);

  EXPECT_EQ(seen.size(), kDatagrams);
  EXPECT_EQ(damaged, 0);
  for (uint32_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i) << "out of order";
}

}  // namespace
}  // namespace pellora::proxycore::tun
