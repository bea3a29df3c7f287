// Our stack on a real TUN device whose other side is the kernel's TCP/IP,
// in a network namespace of the test's own: the kernel's servers (TCP, UDP
// echo, a DNS responder) are reached through the stack's dialer. Needs
// root; unshare(CLONE_NEWNET) moves only the calling thread, so nothing
// leaves the namespace and the machine's network is untouched.
//
//   stack 10.77.0.2 fd77::2 <--TUN pel0--> kernel 10.77.0.1 fd77::1
//
// A terminating stack also answers for the TEST-NET ranges 203.0.113.0/24
// and 2001:db8::/32, which the kernel routes into the device.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <cstring>
#include <list>
#include <random>

#include "base/hex.h"
#include "base/sha256.h"
#include "net/capture.h"
#include "netstack/dns_resolver.h"
#include "netstack/stack_pair.h"
#include "wire/dns_message.h"

namespace pellora::netstack {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using asio::ip::udp;
using testing::Ip;
using testing::Rethrow;

constexpr uint16_t kTcpPort = 7000, kUdpPort = 7001, kClosedPort = 7999;

// The kernel's side: a TCP server that answers "echo: " and what it read,
// once the client has half-closed; a UDP echo; a DNS server that knows
// kernel.test (10.77.0.1) and no other name.
asio::awaitable<void> ServeTcp(tcp::acceptor& acceptor) {
  while (true) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(net::Capture(ec));
    if (ec) co_return;
    std::string request;
    std::vector<char> buffer(64 * 1024);
    while (true) {
      const std::size_t n = co_await socket.async_read_some(asio::buffer(buffer), net::Capture(ec));
      if (ec) break;
      request.append(buffer.data(), n);
    }
    const std::string answer = "echo: " + request;
    co_await asio::async_write(socket, asio::buffer(answer), net::Capture(ec));
  }
}

asio::awaitable<void> ServeUdp(udp::socket& socket, bool dns) {
  std::vector<char> buffer(65536);
  while (true) {
    error_code ec;
    udp::endpoint from;
    const std::size_t n = co_await socket.async_receive_from(asio::buffer(buffer), from, net::Capture(ec));
    if (ec) co_return;
    std::string reply(buffer.data(), n);
    if (dns) {
      const auto question = wire::ParseQuestion(reply);
      if (!question) continue;
      const bool known = question->name == "kernel.test" && question->type == wire::kTypeA;
      std::vector<std::string> ipv4;
      if (known) ipv4.emplace_back("\x0a\x4d\x00\x01", 4);
      reply = wire::BuildResponse(reply, *question, ipv4, 60, question->name == "kernel.test" ? 0 : 3);
    }
    co_await socket.async_send_to(asio::buffer(reply), from, net::Capture(ec));
  }
}

class TunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test makes a network namespace and a TUN device";
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
    const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, "pel0", IFNAMSIZ - 1);
    ASSERT_EQ(::ioctl(fd, TUNSETIFF, &request), 0) << std::strerror(errno);
    tun_.emplace(io_, fd);
    for (const char* command : {"ip link set lo up", "ip link set pel0 up mtu 1420",
                                "ip addr add 10.77.0.1/24 dev pel0", "ip -6 addr add fd77::1/64 dev pel0 nodad"}) {
      ASSERT_EQ(std::system(command), 0) << command;
    }
    StackConfig config{.addresses = {Ip("10.77.0.2"), Ip("fd77::2")}, .dns_servers = {Ip("10.77.0.1")}, .mtu = 1420};
    stack_ = Stack::Create(io_.get_executor(), config, [this](const OutgoingPacket& packet) {
               // A full device queue drops the packet, as a link would.
               const std::span<const uint8_t> whole = packet.Whole();
               [[maybe_unused]] auto written = ::write(tun_->native_handle(), whole.data(), whole.size());
             }).value();
    dialer_.emplace(*stack_);
    asio::co_spawn(io_, CarryFromKernel(), Rethrow);
    StartServers();
  }

  // Every packet the kernel sends into the device goes to the stack.
  asio::awaitable<void> CarryFromKernel() {
    std::vector<uint8_t> packet(65536);
    while (true) {
      error_code ec;
      const std::size_t n = co_await tun_->async_read_some(asio::buffer(packet), net::Capture(ec));
      if (ec) co_return;
      stack_->Input({packet.data(), n});
    }
  }

  void StartServers() {
    for (const char* address : {"10.77.0.1", "fd77::1"}) {
      auto& acceptor = acceptors_.emplace_back(io_, tcp::endpoint(Ip(address), kTcpPort));
      asio::co_spawn(io_, ServeTcp(acceptor), Rethrow);
    }
    udp_echo_.emplace(io_, udp::endpoint(Ip("10.77.0.1"), kUdpPort));
    asio::co_spawn(io_, ServeUdp(*udp_echo_, false), Rethrow);
    dns_.emplace(io_, udp::endpoint(Ip("10.77.0.1"), kDnsPort));
    asio::co_spawn(io_, ServeUdp(*dns_, true), Rethrow);
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < give_up) io_.run_one_for(10ms);
    return done();
  }

  asio::io_context io_;
  std::optional<asio::posix::stream_descriptor> tun_;
  std::list<tcp::acceptor> acceptors_;
  std::optional<udp::socket> udp_echo_, dns_;
  std::unique_ptr<Stack> stack_;
  std::optional<StackDialer> dialer_;
};

// A request and its answer with the kernel's TCP, over IPv4, IPv6 and a
// name; a megabyte request checks flow control and checksums both ways.
TEST_F(TunTest, TcpReachesTheKernelsServer) {
  std::mt19937 random(7);
  std::string large(1 << 20, '\0');
  for (char& c : large) c = static_cast<char>(random());
  struct Case {
    const char* host;
    std::string request;
  };
  const Case cases[] = {
      {"10.77.0.1", "hello"}, {"fd77::1", "hello over IPv6"}, {"kernel.test", "by name"}, {"10.77.0.1", large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::string answer;
    bool done = false;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          error_code ec;
          const Context ctx = Context::Background().WithTimeout(10s);
          const net::Target target{c.host, kTcpPort};
          auto stream = co_await dialer_->DialTcp(ctx, target, ec);
          EXPECT_FALSE(ec) << ec.message();
          if (stream) {
            co_await stream->WriteAll(asio::buffer(c.request), ec);
            co_await stream->ShutdownWrite(ec);
            std::vector<char> buffer(64 * 1024);
            while (!ec) {
              const std::size_t n = co_await stream->ReadSome(asio::buffer(buffer), ec);
              answer.append(buffer.data(), n);
            }
            EXPECT_EQ(ec, asio::error::eof);
          }
          done = true;
        },
        Rethrow);
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(answer.size(), c.request.size() + 6);
    EXPECT_EQ(HexEncode(Sha256(answer)), HexEncode(Sha256("echo: " + c.request)));
  }
}

TEST_F(TunTest, UdpReachesTheKernelsEcho) {
  std::string answer(100, '\0');
  std::size_t n = 0;
  bool done = false;
  asio::co_spawn(
      io_,
      [&]() -> asio::awaitable<void> {
        error_code ec;
        const Context ctx = Context::Background();
        const net::Target target{"10.77.0.1", kUdpPort};
        auto conn = co_await dialer_->DialUdp(ctx, target, ec);
        EXPECT_FALSE(ec) << ec.message();
        if (conn) {
          const std::string datagram = "datagram through the tunnel";
          co_await conn->Send(asio::buffer(datagram), ec);
          n = co_await conn->Receive(asio::buffer(answer), ec);
          EXPECT_FALSE(ec) << ec.message();
        }
        done = true;
      },
      Rethrow);
  ASSERT_TRUE(RunUntil([&] { return done; }));
  EXPECT_EQ(answer.substr(0, n), "datagram through the tunnel");
}

TEST_F(TunTest, KernelRefusalsAndUnknownNamesComeBack) {
  struct Case {
    const char* host;
    uint16_t port;
    error_code expected;
  };
  const Case cases[] = {{"10.77.0.1", kClosedPort, asio::error::connection_refused},
                        {"fd77::1", kClosedPort, asio::error::connection_refused},
                        {"elsewhere.test", kTcpPort, asio::error::host_not_found}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    error_code ec;
    bool done = false;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          const Context ctx = Context::Background().WithTimeout(10s);
          const net::Target target{c.host, c.port};
          co_await dialer_->DialTcp(ctx, target, ec);
          done = true;
        },
        Rethrow);
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(ec, c.expected) << ec.message();
  }
}

// The stack terminates every flow: a TCP echo ("echo: " and what it read,
// once the client has half-closed) and a UDP answer ("answer: " and the
// datagram) for whatever destination the kernel's clients chose.
class TerminatingTunTest : public TunTest {
 protected:
  void SetUp() override {
    TunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* command : {"ip route add 203.0.113.0/24 dev pel0", "ip -6 route add 2001:db8::/32 dev pel0"}) {
      ASSERT_EQ(std::system(command), 0) << command;
    }
    FlowHandlers handlers;
    handlers.tcp = [this](TcpFlow flow) {
      tcp_flows_.emplace_back(flow.source, flow.destination);
      asio::co_spawn(io_, Echo(std::move(flow.stream)), Rethrow);
    };
    handlers.udp = [this](UdpFlow flow) {
      udp_flows_.emplace_back(flow.source, flow.destination);
      asio::co_spawn(io_, Answer(std::move(flow.conn)), Rethrow);
    };
    ASSERT_TRUE(stack_->Terminate(std::move(handlers)));
  }

  static asio::awaitable<void> Echo(std::unique_ptr<TcpStream> stream) {
    std::string request;
    std::vector<char> buffer(64 * 1024);
    error_code ec;
    while (!ec) {
      const std::size_t n = co_await stream->ReadSome(asio::buffer(buffer), ec);
      request.append(buffer.data(), n);
    }
    const std::string answer = "echo: " + request;
    co_await stream->WriteAll(asio::buffer(answer), ec);
    co_await stream->ShutdownWrite(ec);
  }

  static asio::awaitable<void> Answer(std::unique_ptr<UdpConn> conn) {
    std::vector<char> buffer(65536);
    while (true) {
      error_code ec;
      const std::size_t n = co_await conn->Receive(asio::buffer(buffer), ec);
      if (ec) co_return;
      const std::string answer = "answer: " + std::string(buffer.data(), n);
      co_await conn->Send(asio::buffer(answer), ec);
    }
  }

  std::vector<std::pair<tcp::endpoint, tcp::endpoint>> tcp_flows_;  // source, destination
  std::vector<std::pair<udp::endpoint, udp::endpoint>> udp_flows_;
};

// Kernel clients connect to addresses and ports the stack does not have;
// each flow reaches the handler with its true source and destination, and
// data goes both ways (a megabyte checks flow control and checksums).
TEST_F(TerminatingTunTest, TcpToAnyDestinationIsTerminated) {
  std::mt19937 random(11);
  std::string large(1 << 20, '\0');
  for (char& c : large) c = static_cast<char>(random());
  struct Case {
    const char* address;
    uint16_t port;
    std::string request;
  };
  const Case cases[] = {
      {"203.0.113.7", 443, "hello"}, {"2001:db8::7", 8080, "hello over IPv6"}, {"203.0.113.200", 9, large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const tcp::endpoint destination(Ip(c.address), c.port);
    tcp::endpoint source;
    std::string answer;
    bool done = false;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          tcp::socket socket(io_);
          error_code ec;
          co_await socket.async_connect(destination, net::Capture(ec));
          EXPECT_FALSE(ec) << ec.message();
          if (!ec) {
            source = socket.local_endpoint();
            co_await asio::async_write(socket, asio::buffer(c.request), net::Capture(ec));
            socket.shutdown(tcp::socket::shutdown_send, ec);
            std::string buffer(c.request.size() + 6, '\0');
            const std::size_t n = co_await asio::async_read(socket, asio::buffer(buffer), net::Capture(ec));
            answer = buffer.substr(0, n);
          }
          done = true;
        },
        Rethrow);
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(HexEncode(Sha256(answer)), HexEncode(Sha256("echo: " + c.request)));
    ASSERT_FALSE(tcp_flows_.empty());
    EXPECT_EQ(tcp_flows_.back().first, source);
    EXPECT_EQ(tcp_flows_.back().second, destination);
  }
  EXPECT_EQ(tcp_flows_.size(), std::size(cases));
}

// Two kernel sockets send twice each to one destination: two flows, each
// datagram answered from that destination.
TEST_F(TerminatingTunTest, UdpToAnyDestinationIsTerminated) {
  for (const char* address : {"203.0.113.9", "2001:db8::9"}) {
    SCOPED_TRACE(address);
    udp_flows_.clear();
    const udp::endpoint destination(Ip(address), 5353);
    std::vector<std::string> answers;
    std::vector<udp::endpoint> senders;
    bool done = false;
    asio::co_spawn(
        io_,
        [&]() -> asio::awaitable<void> {
          udp::socket first(io_, udp::endpoint(destination.protocol(), 0));
          udp::socket second(io_, udp::endpoint(destination.protocol(), 0));
          for (udp::socket* socket : {&first, &second, &first, &second}) {
            error_code ec;
            const std::string datagram = "from " + std::to_string(socket->local_endpoint().port());
            co_await socket->async_send_to(asio::buffer(datagram), destination, net::Capture(ec));
            std::string buffer(100, '\0');
            udp::endpoint sender;
            const std::size_t n = co_await socket->async_receive_from(asio::buffer(buffer), sender, net::Capture(ec));
            EXPECT_FALSE(ec) << ec.message();
            EXPECT_EQ(buffer.substr(0, n), "answer: " + datagram);
            senders.push_back(sender);
          }
          done = true;
        },
        Rethrow);
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(udp_flows_.size(), 2u);
    for (const auto& [source, to] : udp_flows_) EXPECT_EQ(to, destination);
    for (const auto& sender : senders) EXPECT_EQ(sender, destination);
  }
}

}  // namespace
}  // namespace pellora::netstack
