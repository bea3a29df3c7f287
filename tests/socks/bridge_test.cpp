#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "proxycore/outbound/support/loopback_servers.h"
#include "proxycore/outbound/support/loopback_socket.h"
#include "proxycore/outbound/support/raw_client.h"
#include "socks/loopback_dialer.h"
#include "socks/server.h"

namespace pellora::socks {
namespace {

using testing::ListenLoopback;
using testing::RawClient;

constexpr const char* kUser = "pellora";
constexpr const char* kPassword = "0123456789abcdefghijklmn";  // 24 bytes

std::string Unhex(std::string_view hex) { return HexDecode(hex).value(); }
std::string Hex(std::string_view bytes) { return HexEncode(bytes); }

// The greeting and authentication a good client sends, and the answers.
const std::string kLogin = Unhex("050102") + Unhex("0107") + kUser + "\x18" + kPassword;
const std::string kLoginAnswers = Unhex("0502") + Unhex("0100");

// Everything the peer sends until it closes; `closed` tells whether it did
// within the receive limit.
std::string Drain(RawClient& client, bool& closed) {
  std::string out = client.Receive(1 << 16);
  closed = client.ClosedByPeer(1);
  return out;
}

std::string Port(uint16_t port) { return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xff)}; }

std::string ConnectRequest(uint16_t port) { return Unhex("050100017f000001") + Port(port); }

const std::string kSucceeded = Unhex("05000001000000000000");

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::thread([this] { io_.run(); });
    auto server = Server::Start(io_.get_executor(), Context::Background(), "127.0.0.1:0", {kUser, kPassword}, &dialer_);
    ASSERT_TRUE(server) << server.error().text();
    server_ = std::move(*server);
  }
  void TearDown() override {
    if (server_) server_->Close();
    work_.reset();
    io_.stop();
    runner_.join();
  }
  uint16_t port() const { return server_->port(); }

  // A client logged in and through with a CONNECT to `port`.
  std::unique_ptr<RawClient> Connected(uint16_t to) {
    auto client = std::make_unique<RawClient>(port());
    EXPECT_TRUE(client->Send(kLogin + ConnectRequest(to)));
    EXPECT_EQ(Hex(client->Receive(kLoginAnswers.size() + kSucceeded.size())), Hex(kLoginAnswers + kSucceeded));
    return client;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread runner_;
  testing::LoopbackDialer dialer_;
  testing::LoopbackServers destinations_;
  std::unique_ptr<Server> server_;
};

std::string Curl(const std::string& how, uint16_t proxy, const std::string& url) {
  const std::string command = "curl -s --max-time 10 " + how + " " + kUser + ":" + kPassword +
                              "@127.0.0.1:" + std::to_string(proxy) + " " + url;
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(BridgeTest, CurlFetchesAPageByNameAndByAddress) {
  const std::string path = ":" + std::to_string(destinations_.tcp_port()) + "/";
  EXPECT_EQ(Curl("--socks5-hostname", port(), "http://localhost" + path), testing::kPage);
  EXPECT_EQ(Curl("--socks5", port(), "http://127.0.0.1" + path), testing::kPage);
}

TEST(BridgeStartTest, RefusesUnsafeSettingsAndABusyPort) {
  asio::io_context io;
  testing::LoopbackDialer dialer;
  uint16_t busy = 0;
  int listener = ListenLoopback(1, busy);
  struct Case {
    std::string listen;
    Credentials credentials;
    net::Dialer* dialer;
    const char* error;
  };
  const Case cases[] = {
      {"0.0.0.0:0", {kUser, kPassword}, &dialer, kInvalidSettings},
      {"localhost:0", {kUser, kPassword}, &dialer, kInvalidSettings},
      {"127.0.0.1", {kUser, kPassword}, &dialer, kInvalidSettings},
      {"127.0.0.1:0", {"", kPassword}, &dialer, kInvalidSettings},
      {"127.0.0.1:0", {kUser, std::string(kPassword).substr(1)}, &dialer, kInvalidSettings},
      {"127.0.0.1:0", {kUser, kPassword}, nullptr, kInvalidSettings},
      {"127.0.0.1:" + std::to_string(busy), {kUser, kPassword}, &dialer, kPortUnavailable},
  };
  for (const Case& c : cases) {
    auto server = Server::Start(io.get_executor(), Context::Background(), c.listen, c.credentials, c.dialer);
    ASSERT_FALSE(server) << c.listen;
    EXPECT_EQ(server.error().text(), c.error) << c.listen;
  }
  close(listener);
}

// Each exchange: what the client sends, everything the bridge answers, and
// then the bridge closes the connection.
TEST_F(BridgeTest, RefusesBadGreetingsLoginsAndRequests) {
  uint16_t refusing = 0;
  close(ListenLoopback(1, refusing));  // a port nothing listens on
  const std::string login = kLogin;
  struct Case {
    const char* name;
    std::string sent;
    std::string answer;
  };
  const Case cases[] = {
      {"no authentication only", Unhex("050100"), Unhex("05ff")},
      {"17 methods", Unhex("0511") + std::string(17, '\x02'), ""},
      {"no methods", Unhex("0500"), ""},
      {"version 4", Unhex("040102"), ""},
      {"empty user name", Unhex("050102") + Unhex("0100"), Unhex("0502")},
      {"wrong password of the right length", Unhex("050102") + Unhex("0107") + kUser + "\x18" + std::string(24, 'x'),
       Unhex("05020101")},
      {"wrong user", Unhex("050102") + Unhex("0106") + "pellor" + "\x18" + kPassword, Unhex("05020101")},
      {"password prefix", Unhex("050102") + Unhex("0107") + kUser + "\x17" + std::string(kPassword).substr(0, 23),
       Unhex("05020101")},
      {"reserved byte set", login + Unhex("050101017f0000010050"), kLoginAnswers},
      {"BIND", login + Unhex("050200017f0000010050"), kLoginAnswers + Unhex("05070001000000000000")},
      {"empty domain", login + Unhex("0501000300") + Port(80), kLoginAnswers},
      {"unknown address type", login + Unhex("05010005"), kLoginAnswers},
      {"refused destination", login + ConnectRequest(refusing), kLoginAnswers + Unhex("05050001000000000000")},
      {"unresolvable name", login + Unhex("05010003") + "\x0cnowhere.test" + Port(80),
       kLoginAnswers + Unhex("05050001000000000000")},
  };
  for (const Case& c : cases) {
    RawClient client(port());
    ASSERT_TRUE(client.Send(c.sent)) << c.name;
    bool closed = false;
    EXPECT_EQ(Hex(Drain(client, closed)), Hex(c.answer)) << c.name;
    EXPECT_TRUE(closed) << c.name;
  }
}

TEST_F(BridgeTest, SilentClientsAreDroppedAfterTenSeconds) {
  RawClient silent(port());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.ClosedByPeer(12));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
}

// A client that has sent its whole request and half-closed still gets the
// answer, which this destination sends only after it has seen the end.
TEST_F(BridgeTest, ConnectRelaysTheAnswerAfterTheClientHalfCloses) {
  uint16_t destination_port = 0;
  int listener = ListenLoopback(1, destination_port);
  std::thread destination([listener] {
    int fd = accept(listener, nullptr, nullptr);
    std::string got;
    char buffer[4096];
    while (true) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string answer = "got " + got;
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(fd);
  });
  auto client = Connected(destination_port);
  ASSERT_TRUE(client->Send("request"));
  client->ShutdownWrite();
  bool closed = false;
  EXPECT_EQ(Drain(*client, closed), "got request");
  EXPECT_TRUE(closed);
  destination.join();
  close(listener);
}

TEST_F(BridgeTest, The129thClientIsClosedAtOnceUntilOneLeaves) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 128; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(clients.back()->Send(Unhex("050102")));
    ASSERT_EQ(Hex(clients.back()->Receive(2)), "0502") << i;
  }
  RawClient extra(port());
  bool closed = false;
  EXPECT_EQ(Drain(extra, closed), "");
  EXPECT_TRUE(closed);

  clients.front().reset();
  std::string answer;
  for (int i = 0; i < 20 && answer.empty(); ++i) {  // the bridge sees the leave a moment later
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RawClient next(port());
    next.Send(Unhex("050102"));
    answer = next.Receive(2);
  }
  EXPECT_EQ(Hex(answer), "0502");
}

// UDP ASSOCIATE through the bridge's UDP port; the destinations answer
// "<port>:" + the datagram.
class UdpBridgeTest : public BridgeTest {
 protected:
  // Associates, declaring `declared` (6 bytes of address and port after the
  // type, IPv4); returns the bridge's UDP port, 0 on failure.
  uint16_t Associate(RawClient& control, const std::string& declared = std::string(6, '\0')) {
    control.Send(kLogin + Unhex("05030001") + declared);
    std::string reply = control.Receive(kLoginAnswers.size() + 10);
    if (reply.size() != kLoginAnswers.size() + 10 || reply.substr(4, 8) != Unhex("050000017f000001")) return 0;
    return static_cast<uint16_t>((uint8_t(reply[12]) << 8) | uint8_t(reply[13]));
  }
  static int UdpSocket(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{AF_INET, 0, {htonl(INADDR_LOOPBACK)}, {}};
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }
  // Sends `datagram` from `fd` to the bridge's UDP port; the answer, or ""
  // when none comes within a second.
  static std::string Exchange(int fd, uint16_t bridge_port, const std::string& datagram) {
    sockaddr_in to{AF_INET, htons(bridge_port), {htonl(INADDR_LOOPBACK)}, {}};
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buffer[2048];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, n) : "";
  }
};

TEST_F(UdpBridgeTest, RelaysDatagramsKeepingTheAddressAsWritten) {
  RawClient control(port());
  const uint16_t bridge = Associate(control);
  ASSERT_NE(bridge, 0);
  uint16_t local = 0;
  int fd = UdpSocket(local);
  const uint16_t echo = destinations_.udp_port(0);
  const std::string by_address = Unhex(
                                     "0000000"
                                     "1"
                                     "7f000001") +
                                 Port(echo);
  const std::string by_name = Unhex("00000003") + "\x09localhost" + Port(echo);
  EXPECT_EQ(Exchange(fd, bridge, by_address + "one"), by_address + std::to_string(echo) + ":one");
  EXPECT_EQ(Exchange(fd, bridge, by_name + "two"), by_name + std::to_string(echo) + ":two");

  const std::string fragment = Unhex(
                                   "000001"
                                   "01"
                                   "7f000001") +
                               Port(echo) + "three";
  EXPECT_EQ(Exchange(fd, bridge, fragment), "");
  uint16_t other_port = 0;
  int other = UdpSocket(other_port);  // a second local port, after the first
  EXPECT_EQ(Exchange(other, bridge, by_address + "four"), "");
  EXPECT_EQ(Exchange(fd, bridge, ""), "");  // nor was it relayed for the client (the empty datagram is dropped)
  close(other);
  close(fd);
}

TEST_F(UdpBridgeTest, OnlyTheDeclaredAddressMaySend) {
  uint16_t declared_port = 0, stranger_port = 0;
  int declared = UdpSocket(declared_port);
  int stranger = UdpSocket(stranger_port);
  RawClient control(port());
  const uint16_t bridge = Associate(control, Unhex("7f000001") + Port(declared_port));
  ASSERT_NE(bridge, 0);
  const uint16_t echo = destinations_.udp_port(1);
  const std::string header = Unhex("000000017f000001") + Port(echo);
  // Sending first does not make the stranger the client.
  EXPECT_EQ(Exchange(stranger, bridge, header + "x"), "");
  EXPECT_EQ(Exchange(declared, bridge, header + "y"), header + std::to_string(echo) + ":y");
  close(stranger);
  close(declared);
}

TEST_F(UdpBridgeTest, ClosingTheControlConnectionEndsTheAssociation) {
  auto control = std::make_unique<RawClient>(port());
  const uint16_t bridge = Associate(*control);
  ASSERT_NE(bridge, 0);
  control.reset();
  // The bridge closes its UDP socket: the port can be bound again.
  bool freed = false;
  for (int i = 0; i < 40 && !freed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{AF_INET, htons(bridge), {htonl(INADDR_LOOPBACK)}, {}};
    freed = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
  }
  EXPECT_TRUE(freed);
}

TEST_F(UdpBridgeTest, CloseEndsRelaysAndAssociationsPromptly) {
  auto relay = Connected(destinations_.tcp_port());
  RawClient control(port());
  ASSERT_NE(Associate(control), 0);
  const auto start = std::chrono::steady_clock::now();
  server_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  bool closed = false;
  Drain(*relay, closed);
  EXPECT_TRUE(closed);
  Drain(control, closed);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace pellora::socks
