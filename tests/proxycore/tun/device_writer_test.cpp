#include "proxycore/tun/device_writer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "net/capture.h"
#include "netstack/dialer.h"
#include "netstack/stack_pair.h"
#include "netstack/tcp_listener.h"
#include "netstack/udp_service.h"
#include "support/seeded_bytes.h"

namespace pellora::proxycore::tun {
namespace {

using namespace std::chrono_literals;
using testing::Ip;
using testing::SeededBytes;

// The device's stand-in: a datagram socket pair keeps each write one
// message, as a TUN device keeps each write one packet.
struct FakeDevice {
  FakeDevice() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    const int size = 4 << 20;
    for (int fd : fds) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  ~FakeDevice() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  int writer_end() const { return fds[0]; }
  int fds[2] = {-1, -1};  // [1]: the kernel's end, read by the test
};

// A stack on a loop of the test's own, for DeviceWriter::Send.
std::unique_ptr<netstack::Stack> MakeStack(asio::io_context& io, const char* address, netstack::PacketOutput output) {
  return netstack::Stack::Create(io.get_executor(), {.addresses = {Ip(address)}, .mtu = 65535}, std::move(output))
      .value();
}

// An IPv4 TCP packet of `size` bytes (40: no data) from 192.0.2.1, port
// `flow`, to 198.51.100.1, port 8080, with `seq` in its identification.
std::vector<uint8_t> FlowPacket(uint16_t flow, uint16_t seq, std::size_t size) {
  std::vector<uint8_t> packet(size, static_cast<uint8_t>(seq));
  const uint8_t head[20] = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 6, 0, 0, 192, 0, 2, 1, 198, 51, 100, 1};
  std::copy(std::begin(head), std::end(head), packet.begin());
  packet[4] = seq >> 8;
  packet[5] = seq & 0xff;
  packet[20] = flow >> 8;
  packet[21] = flow & 0xff;
  packet[22] = 0x1f;
  packet[23] = 0x90;
  packet[32] = 0x50;  // a header of 20 bytes
  return packet;
}

// The endpoints of FlowPacket's flow, as the stack names a flow it took:
// the sender of the packets is its destination.
asio::ip::tcp::endpoint FlowSource() { return {Ip("198.51.100.1"), 8080}; }
asio::ip::tcp::endpoint FlowDestination(uint16_t flow) { return {Ip("192.0.2.1"), flow}; }

// The header Send puts in front of packet `seq` of `flow`.
OffloadHeader HeaderOf(uint16_t flow, uint16_t seq) {
  return {static_cast<uint8_t>(flow), static_cast<uint8_t>(seq), 1, 2, 3, 4, 5, 6, 7, 8};
}

// The kernel's end of `device`, read on a thread of its own until `count`
// frames came or 20 s passed: a full socket would stall the writer.
class KernelEnd {
 public:
  KernelEnd(const FakeDevice& device, std::size_t count)
      : thread_([this, fd = device.fds[1], count] {
          const auto give_up = std::chrono::steady_clock::now() + 20s;
          std::vector<uint8_t> frame(kOffloadHeaderSize + 65536);
          while (frames_.size() < count && std::chrono::steady_clock::now() < give_up) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0) continue;
            const ssize_t n = recv(fd, frame.data(), frame.size(), 0);
            if (n > 0) frames_.emplace_back(frame.begin(), frame.begin() + n);
          }
        }) {}
  ~KernelEnd() {
    if (thread_.joinable()) thread_.join();
  }

  // Once all came (or the time is up): checks that each flow's packets
  // arrived whole, behind their own header and in the order sent, where
  // sizes[flow][seq] is the size of packet `seq` of `flow`.
  void ExpectEachFlowInOrder(const std::map<uint16_t, std::vector<std::size_t>>& sizes) {
    if (thread_.joinable()) thread_.join();
    std::size_t count = 0;
    for (const auto& [flow, sent] : sizes) count += sent.size();
    ASSERT_EQ(frames_.size(), count);
    std::map<uint16_t, uint16_t> next;
    for (const auto& frame : frames_) {
      ASSERT_GE(frame.size(), kOffloadHeaderSize + 40);
      const uint8_t* packet = frame.data() + kOffloadHeaderSize;
      const uint16_t flow = packet[20] << 8 | packet[21];
      const uint16_t seq = packet[4] << 8 | packet[5];
      ASSERT_EQ(seq, next[flow]) << "flow " << flow;
      EXPECT_EQ(frame[0], flow);
      EXPECT_EQ(frame[1], static_cast<uint8_t>(seq));
      EXPECT_EQ(frame.size() - kOffloadHeaderSize, sizes.at(flow)[seq]);
      ++next[flow];
    }
  }

 private:
  std::vector<std::vector<uint8_t>> frames_;
  std::thread thread_;
};

// Many flows' packets, small and large, queued from one thread over four
// lanes: all of them reach the device whole, behind their own header, and
// each flow's in the order sent, also those still queued when the writer
// stops.
TEST(DeviceWriterTest, EachFlowArrivesWholeAndInOrder) {
  asio::io_context io;
  auto stack = MakeStack(io, "10.0.0.1", [](const netstack::OutgoingPacket&) {});
  FakeDevice device;
  constexpr int kFlows = 7, kPerFlow = 300;
  std::mt19937 random(7);
  std::map<uint16_t, std::vector<std::size_t>> sizes;
  for (uint16_t flow = 1; flow <= kFlows; ++flow) {
    for (int seq = 0; seq < kPerFlow; ++seq) sizes[flow].push_back(44 + random() % 3000);
  }

  KernelEnd kernel(device, kFlows * kPerFlow);
  {
    DeviceWriter writer(device.writer_end(), 4, io.get_executor());
    for (uint16_t seq = 0; seq < kPerFlow; ++seq) {
      for (uint16_t flow = 1; flow <= kFlows; ++flow) {
        std::vector<uint8_t> packet = FlowPacket(flow, seq, sizes[flow][seq]);
        writer.Send(HeaderOf(flow, seq), netstack::OutgoingPacket(packet), *stack);
      }
    }
  }  // stops: what is queued is written first
  kernel.ExpectEachFlowInOrder(sizes);
}

// Flows whose data may go on their relays' threads, beside one that has
// no relay. On 4 processors their data moves to the relays once several
// are busy, and back once one is left; the packets without data stay on
// the lanes. On 64, three busy flows leave the processors enough to keep
// their data on the lanes. Through all of it, and through the stop with
// packets still queued on the relays, each flow's packets reach the
// device whole and in order.
class DeviceWriterRelaysTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DeviceWriterRelaysTest, FlowsMoveToTheirRelaysAndBackInOrder) {
  const std::size_t processors = GetParam();
  asio::io_context io;
  auto stack = MakeStack(io, "10.0.0.1", [](const netstack::OutgoingPacket&) {});
  FakeDevice device;
  asio::io_context relays[2];
  std::size_t relay_handlers[2] = {0, 0};
  std::vector<std::thread> relay_threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  for (int i = 0; i < 2; ++i) {
    keep_running.push_back(asio::make_work_guard(relays[i]));
    relay_threads.emplace_back([&, i] { relay_handlers[i] = relays[i].run(); });
  }

  // Flows 1 and 2 on the first relay, 3 on the second, 4 on none. Every
  // flow sends in each phase but those where flow 1 sends alone; the
  // writer judges from the phase before.
  constexpr uint16_t kFlows = 4, kPerPhase = 200;
  const std::vector<bool> all_send = {true, true, true, false, false, true, true};
  std::size_t total = 0;
  for (bool all : all_send) total += (all ? kFlows : 1) * kPerPhase;
  std::map<uint16_t, std::vector<std::size_t>> sizes;
  std::mt19937 random(11);
  KernelEnd kernel(device, total);
  {
    DeviceWriter writer(device.writer_end(), 2, io.get_executor(), processors);
    for (uint16_t flow = 1; flow <= 3; ++flow) {
      writer.WriteFlowOn(FlowSource(), FlowDestination(flow), relays[flow == 3].get_executor());
    }
    for (std::size_t phase = 0; phase < all_send.size(); ++phase) {
      if (phase > 0) std::this_thread::sleep_for(15ms);
      for (uint16_t flow = 1; flow <= (all_send[phase] ? kFlows : 1); ++flow) {
        for (int i = 0; i < kPerPhase; ++i) {
          const auto seq = static_cast<uint16_t>(sizes[flow].size());
          const std::size_t size = random() % 5 == 0 ? 40 : 41 + random() % 3000;
          sizes[flow].push_back(size);
          std::vector<uint8_t> packet = FlowPacket(flow, seq, size);
          writer.Send(HeaderOf(flow, seq), netstack::OutgoingPacket(packet), *stack);
        }
      }
    }
  }  // stops: what is queued is written first, the relays' too
  kernel.ExpectEachFlowInOrder(sizes);

  keep_running.clear();
  for (auto& thread : relay_threads) thread.join();
  const bool relays_write = processors == 4;
  EXPECT_EQ(relay_handlers[0] > 0, relays_write) << "the first relay's writes";
  EXPECT_EQ(relay_handlers[1] > 0, relays_write) << "the second relay's writes";
}

INSTANTIATE_TEST_SUITE_P(Processors, DeviceWriterRelaysTest, ::testing::Values(4, 64),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::to_string(info.param) + "Processors";
                         });

// A small packet waits only for the stack's current work: once its
// executor has run, the packet reaches the device while the writer lives.
// The pauses let the lanes fall asleep first, as between real packets.
TEST(DeviceWriterTest, SmallPacketsGoOnceTheStackHasRun) {
  asio::io_context io;
  auto stack = MakeStack(io, "10.0.0.1", [](const netstack::OutgoingPacket&) {});
  FakeDevice device;
  DeviceWriter writer(device.writer_end(), 2, io.get_executor());
  for (uint16_t flow = 1; flow <= 3; ++flow) {
    std::this_thread::sleep_for(20ms);
    std::vector<uint8_t> packet = FlowPacket(flow, 0, 60);
    writer.Send({}, netstack::OutgoingPacket(packet), *stack);
    io.poll();

    pollfd readable{device.fds[1], POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, 10'000), 1) << "flow " << flow << ": the lane was never woken";
    std::vector<uint8_t> frame(kOffloadHeaderSize + 100);
    EXPECT_EQ(recv(device.fds[1], frame.data(), frame.size(), 0),
              static_cast<ssize_t>(kOffloadHeaderSize + packet.size()));
  }
}

// Two stacks joined as the adapter joins its stack to the kernel: the near
// one's packets go through the writer (on `lanes` lanes, large packets
// held, not copied; or written at once) into the device, and the far one
// reads them straight into its own memory (InputRoom). What the far one
// sends goes back directly.
class LanesBetweenStacks {
 public:
  explicit LanesBetweenStacks(std::size_t lanes) {
    writer = std::make_unique<DeviceWriter>(device.writer_end(), lanes, io.get_executor());
    near =
        MakeStack(io, "10.0.0.1", [this](const netstack::OutgoingPacket& packet) { writer->Send({}, packet, *near); });
    far = MakeStack(io, "10.0.0.2", [this](const netstack::OutgoingPacket& packet) {
      const std::span<const uint8_t> whole = packet.Whole();
      asio::post(io, [this, copy = std::vector<uint8_t>(whole.begin(), whole.end())] { near->Input(copy); });
    });
    asio::co_spawn(io, ReadDevice(), asio::detached);
  }
  ~LanesBetweenStacks() {
    writer->Stop();
    kernel_end.close();
  }

  // Runs the loop until `done` holds or 30 s pass.
  void RunUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < give_up) io.run_one_for(10ms);
  }

  asio::io_context io;
  FakeDevice device;
  std::unique_ptr<DeviceWriter> writer;  // outlives the stacks, whose ends it carries
  std::unique_ptr<netstack::Stack> near, far;
  asio::posix::stream_descriptor kernel_end{io, std::exchange(device.fds[1], -1)};
  std::size_t largest = 0;  // packet through the device

 private:
  asio::awaitable<void> ReadDevice() {
    while (true) {
      const std::span<uint8_t> room = far->InputRoom(kOffloadHeaderSize);
      error_code ec;
      const std::size_t n =
          co_await kernel_end.async_read_some(asio::buffer(room.data(), room.size()), net::Capture(ec));
      if (ec) co_return;
      largest = std::max(largest, n - kOffloadHeaderSize);
      far->InputFilled(n - kOffloadHeaderSize);
    }
  }
};

// Bulk data over several connections arrives intact, which it would not if
// a room were taken while still read into, or if lent bytes went before
// lwIP and the lanes were done with them: one connection's writes are
// copied, the others' lent (WriteOwned), in pieces that go as soon as
// they are written.
class DeviceWriterLanesTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DeviceWriterLanesTest, BulkTcpArrivesIntact) {
  LanesBetweenStacks link(GetParam());
  constexpr uint16_t kPort = 7000;
  constexpr int kConnections = 3;
  const std::string bytes = SeededBytes(3 << 20, 1);
  testing::TcpListener listener(*link.far, Ip("10.0.0.2"), kPort);
  netstack::StackDialer dialer(*link.near);
  int intact = 0, sent = 0, failed = 0;
  for (int i = 0; i < kConnections; ++i) {
    asio::co_spawn(
        link.io,
        [&]() -> asio::awaitable<void> {
          std::unique_ptr<netstack::TcpStream> server = co_await listener.Accept();
          std::string got;
          std::vector<char> buffer(64 * 1024);
          error_code end;
          while (!end) got.append(buffer.data(), co_await server->ReadSome(asio::buffer(buffer), end));
          EXPECT_EQ(end, asio::error::eof);
          intact += got == bytes;
        },
        asio::detached);
    asio::co_spawn(
        link.io,
        [&, lent = i > 0]() -> asio::awaitable<void> {
          error_code ec;
          const Context ctx = Context::Background();
          const net::Target target{"10.0.0.2", kPort};
          auto client = co_await dialer.DialTcp(ctx, target, ec);
          constexpr std::size_t kPiece = 200 * 1024;
          for (std::size_t at = 0; client && !ec && at < bytes.size(); at += kPiece) {
            std::string piece = bytes.substr(at, kPiece);
            if (lent) {
              co_await client->WriteOwned(std::make_shared<const std::string>(std::move(piece)), ec);
            } else {
              co_await client->WriteAll(asio::buffer(piece), ec);
            }
          }
          if (client && !ec) co_await client->ShutdownWrite(ec);
          EXPECT_FALSE(ec) << ec.message();
          ++(ec ? failed : sent);
        },
        asio::detached);
  }
  link.RunUntil([&] { return intact + failed == kConnections; });
  EXPECT_EQ(sent, kConnections);
  EXPECT_EQ(intact, kConnections);
  EXPECT_GT(link.largest, 32u * 1024) << "the segments were too small to be held and taken";
}

// lwIP frees a datagram as soon as it is sent: a held one must outlive
// that, or the lane writes freed memory.
TEST_P(DeviceWriterLanesTest, HeldDatagramsOutliveTheirSending) {
  LanesBetweenStacks link(GetParam());
  constexpr uint16_t kPort = 5300;
  constexpr std::size_t kAnswerSize = 8000;
  testing::UdpService service(*link.near, Ip("10.0.0.1"), kPort, [](std::string_view request) {
    return std::optional(SeededBytes(kAnswerSize, static_cast<unsigned char>(request[0])));
  });
  netstack::StackDialer dialer(*link.far);
  constexpr int kRequests = 40;
  int answered = 0, done = 0;
  asio::co_spawn(
      link.io,
      [&]() -> asio::awaitable<void> {
        error_code ec;
        const Context ctx = Context::Background();
        const net::Target target{"10.0.0.1", kPort};
        auto conn = co_await dialer.DialUdp(ctx, target, ec);
        std::string answer(kAnswerSize + 1, '\0');
        // All requests first: the answers then follow each other closely,
        // each in memory that lwIP freed from the one before.
        for (int i = 0; conn && i < kRequests && !ec; ++i) {
          const char request = static_cast<char>(i);
          co_await conn->Send(asio::buffer(&request, 1), ec);
        }
        for (int i = 0; conn && i < kRequests && !ec; ++i) {
          const std::size_t n = co_await conn->Receive(asio::buffer(answer), ec);
          const std::string expected = SeededBytes(kAnswerSize, i);
          answered += !ec && std::string_view(answer).substr(0, n) == expected;
        }
        EXPECT_FALSE(ec) << ec.message();
        done = 1;
      },
      asio::detached);
  link.RunUntil([&] { return done == 1; });
  EXPECT_EQ(answered, kRequests);
  EXPECT_GE(link.largest, kAnswerSize);
}

INSTANTIATE_TEST_SUITE_P(Lanes, DeviceWriterLanesTest, ::testing::Values(4, 0),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return info.param == 0 ? std::string("WrittenAtOnce") : std::to_string(info.param) + "Lanes";
                         });

}  // namespace
}  // namespace pellora::proxycore::tun
