// Every protocol over every stream layer against real servers: v2ray
// (VMess, VLESS, Trojan over TCP, TLS, WebSocket), the gRPC relay built on
// @grpc/grpc-js, our REALITY and xhttp test servers, ss-server, microsocks
// and danted, all on loopback. Bytes go
// through the outbound to a local echo server and must come back unchanged.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <map>
#include <thread>

#include "net/capture.h"
#include "proxycore/outbound/outbound.h"
#include "proxycore/outbound/support/loopback_servers.h"
#include "proxycore/outbound/support/proxy_servers.h"
#include "proxycore/outbound/vless/vision_stream.h"
#include "proxycore/transport/tls13/client_handshake.h"
#include "proxycore/transport/tls_context.h"

namespace pellora::proxycore::outbound {
namespace {

using testing::Combo;

class OutboundE2ETest : public ::testing::TestWithParam<Combo> {
 protected:
  static void SetUpTestSuite() {
    char dir_template[] = "/tmp/pellora-outbound-XXXXXX";
    dir_ = mkdtemp(dir_template);
    servers_ = new testing::ProxyServers;
    if (!servers_->Start(dir_, setup_error_) && setup_error_.empty()) setup_error_ = "servers failed";
    destinations_ = new testing::LoopbackServers;
  }
  static void TearDownTestSuite() {
    delete servers_;
    delete destinations_;
    std::filesystem::remove_all(dir_);
  }

  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  OutboundDeps Deps(bool trust_test_ca = true) {
    OutboundDeps deps;
    deps.resolve_server = [](std::string host, error_code& ec) -> asio::awaitable<std::vector<asio::ip::address>> {
      if (host == "localhost") co_return std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")};
      ec = asio::error::host_not_found;
      co_return std::vector<asio::ip::address>{};
    };
    if (trust_test_ca) deps.trusted_ca_file = servers_->certificate().ca_file;
    return deps;
  }

  // Runs `body` on the test's io_context, bounded in time; false when it
  // did not finish (a failure unless `may_hang`). A body that may hang
  // finishes later, once the test closed what it waits on: its completion
  // is kept in last_done_, which outlives this call.
  template <class F>
  bool Run(F body, std::chrono::seconds limit = std::chrono::seconds(30), bool may_hang = false) {
    last_done_ = std::make_shared<bool>(false);
    asio::co_spawn(io_, std::move(body), [done = last_done_](std::exception_ptr) { *done = true; });
    io_.run_for(limit);
    EXPECT_TRUE(*last_done_ || may_hang) << "timed out";
    return *last_done_;
  }

  static inline std::string dir_;
  static inline std::string setup_error_;
  static inline testing::ProxyServers* servers_ = nullptr;
  static inline testing::LoopbackServers* destinations_ = nullptr;
  asio::io_context io_;
  std::shared_ptr<bool> last_done_;  // whether the last Run's body finished
};

// Payload sizes that cross every framing boundary on the way: tiny, one
// Shadowsocks chunk (0x3FFF) and one over, one VMess chunk (16 KiB) and over,
// and a large write split by every layer.
constexpr std::size_t kSizes[] = {1, 0x3FFF, 0x4000, 16 * 1024 + 1, 200 * 1024, 7};

std::string Pattern(std::size_t size, std::size_t seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) & 0xFF);
  return bytes;
}

asio::awaitable<std::string> ReadExactly(net::Stream& stream, std::size_t size, error_code& ec) {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size && !ec) got += co_await stream.ReadSome(asio::buffer(out.data() + got, size - got), ec);
  out.resize(got);
  co_return out;
}

TEST_P(OutboundE2ETest, TcpBytesComeBackUnchanged) {
  auto outbound = MakeOutbound(servers_->Entry(GetParam(), "proxy"), Deps());
  ASSERT_TRUE(outbound);
  Run([&]() -> asio::awaitable<void> {
    error_code ec;
    const net::Target echo{"127.0.0.1", destinations_->tcp_port()};
    auto stream = co_await (*outbound)->DialTcp(echo, ec);
    EXPECT_FALSE(ec) << ec.message();
    if (ec) co_return;
    for (std::size_t i = 0; i < std::size(kSizes); ++i) {
      std::string payload = Pattern(kSizes[i], i);
      co_await stream->WriteAll(asio::buffer(payload), ec);
      std::string echoed = co_await ReadExactly(*stream, payload.size(), ec);
      EXPECT_FALSE(ec) << ec.message() << " at write " << i;
      EXPECT_TRUE(echoed == payload) << "write " << i << " came back altered (" << echoed.size() << " bytes)";
      if (ec) break;
    }
    stream->Close();
  });
}

TEST_P(OutboundE2ETest, UdpDatagramsReachEachDestination) {
  const Combo& combo = GetParam();
  auto outbound = MakeOutbound(servers_->Entry(combo, "proxy"), Deps());
  ASSERT_TRUE(outbound);
  ASSERT_EQ((*outbound)->supports_udp(), combo.udp);
  if (!combo.udp) {
    Run([&]() -> asio::awaitable<void> {
      error_code ec;
      auto packets = co_await (*outbound)->DialUdp(ec);
      EXPECT_EQ(ec, asio::error::operation_not_supported);
      EXPECT_EQ(packets, nullptr);
    });
    return;
  }
  // A proxy server may drop a datagram under load, as UDP allows: each one
  // goes out again every second until its answer is in, at most 10 times.
  Run([&]() -> asio::awaitable<void> {
    error_code ec;
    auto packets = co_await (*outbound)->DialUdp(ec);
    EXPECT_FALSE(ec) << ec.message();
    if (ec) co_return;
    auto executor = co_await asio::this_coro::executor;
    std::map<std::string, uint16_t> answers;  // each answer, and the port it came from
    bool receiving = true;
    asio::co_spawn(
        executor,
        [&]() -> asio::awaitable<void> {
          std::string answer(2048, '\0');
          error_code rec;
          while (!rec) {
            net::Target from;
            const std::size_t n = co_await packets->ReceiveFrom(asio::buffer(answer), from, rec);
            if (!rec) answers[answer.substr(0, n)] = from.port;
          }
          receiving = false;
        },
        asio::detached);
    asio::steady_timer pause(executor);
    auto wait = [&]() -> asio::awaitable<void> {
      error_code ignored;
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(net::Capture(ignored));
    };
    for (int round = 0; round < 2; ++round) {
      for (int which = 0; which < 2; ++which) {
        const uint16_t port = destinations_->udp_port(which);
        const std::string payload = "datagram " + std::to_string(round) + "/" + std::to_string(which);
        const std::string expected = std::to_string(port) + ":" + payload;
        const net::Target to{"127.0.0.1", port};
        for (int attempt = 0; attempt < 10 && !answers.contains(expected); ++attempt) {
          co_await packets->SendTo(asio::buffer(payload), to, ec);
          EXPECT_FALSE(ec) << ec.message();
          for (int tick = 0; tick < 20 && !answers.contains(expected); ++tick) co_await wait();
        }
        const auto answer = answers.find(expected);
        EXPECT_NE(answer, answers.end()) << expected;
        EXPECT_EQ(answer == answers.end() ? 0 : answer->second, port);
      }
    }
    packets->Close();
    while (receiving) co_await wait();
  });
}

std::vector<Combo> Combos() { return testing::AllCombos(); }

INSTANTIATE_TEST_SUITE_P(Servers, OutboundE2ETest, ::testing::ValuesIn(Combos()),
                         [](const ::testing::TestParamInfo<Combo>& info) { return testing::ComboName(info.param); });

// Certificate checks on a TLS layer: the name must match and the chain must
// lead to a trusted CA unless the entry skips verification. The same with
// our own TLS client ("client-fingerprint") against v2ray's TLS.
TEST_F(OutboundE2ETest, TlsVerificationRefusesWrongNamesAndUnknownCAs) {
  struct Case {
    const char* name;
    const char* servername;
    bool skip_verify;
    bool trust_ca;
    bool connects;
    const char* fingerprint = "";
  } cases[] = {
      {"matching name", "localhost", false, true, true},
      {"wrong name", "wrong.example", false, true, false},
      {"unknown CA", "localhost", false, false, false},
      {"skip-cert-verify", "wrong.example", true, false, true},
      {"chrome: matching name", "localhost", false, true, true, "chrome"},
      {"firefox: wrong name", "wrong.example", false, true, false, "firefox"},
      {"safari: unknown CA", "localhost", false, false, false, "safari"},
      {"random: skip-cert-verify", "wrong.example", true, false, true, "random"},
  };
  for (const auto& c : cases) {
    json::Value entry = servers_->Entry({"vless", "tls"}, "proxy");
    entry["servername"] = c.servername;
    entry["skip-cert-verify"] = c.skip_verify;
    entry["client-fingerprint"] = c.fingerprint;
    auto outbound = MakeOutbound(entry, Deps(c.trust_ca));
    ASSERT_TRUE(outbound);
    Run([&]() -> asio::awaitable<void> {
      error_code ec;
      const net::Target echo{"127.0.0.1", destinations_->tcp_port()};
      auto stream = co_await (*outbound)->DialTcp(echo, ec);
      std::string answer;
      if (!ec) {
        std::string ping = "ping";
        co_await stream->WriteAll(asio::buffer(ping), ec);
        answer = co_await ReadExactly(*stream, 4, ec);
      }
      EXPECT_EQ(!ec && answer == "ping", c.connects) << c.name << ": " << ec.message();
    });
    io_.restart();
  }
}

// The vision flow under inner TLS 1.3 (our own TLS client to openssl
// s_server through the outbound): once the inner handshake is over, both
// directions leave the outer TLS, behind REALITY and behind plain TLS, and
// the inner session still works.
TEST_F(OutboundE2ETest, VisionGoesDirectUnderInnerTls13) {
  const auto& certificate = servers_->certificate();
  for (const Combo& combo : {Combo{"vless", "reality-vision"}, Combo{"vless", "tls-vision"}}) {
    const std::string log = dir_ + "/inner-" + testing::ComboName(combo) + ".log";
    auto inner_server =
        testing::ChildProcess::Start({"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-tls1_3",
                                      "-rev", "-cert", certificate.cert_file, "-key", certificate.key_file},
                                     log);
    auto port = testing::WaitForLogLine(log, "ACCEPT 127.0.0.1:");
    ASSERT_TRUE(port) << testing::ReadFile(log);
    auto outbound = MakeOutbound(servers_->Entry(combo, "proxy"), Deps());
    ASSERT_TRUE(outbound);
    auto context = transport::MakeTlsClientContext({.trusted_ca_file = certificate.ca_file});
    ASSERT_TRUE(context);
    Run([&]() -> asio::awaitable<void> {
      error_code ec;
      const net::Target target{"127.0.0.1", static_cast<uint16_t>(std::stoi(*port))};
      auto stream = co_await (*outbound)->DialTcp(target, ec);
      EXPECT_FALSE(ec) << ec.message();
      if (ec) co_return;
      auto* vision = dynamic_cast<vless::VisionStream*>(stream.get());
      EXPECT_NE(vision, nullptr);
      if (!vision) co_return;
      transport::tls13::ClientSettings settings{
          transport::tls13::PickHelloShape("firefox"), "localhost", {}, false, *context};
      auto inner = co_await transport::tls13::HandshakeTls13(std::move(stream), settings, ec);
      EXPECT_FALSE(ec) << ec.message();
      if (ec) co_return;
      const std::string line = "through the vision flow\n";
      co_await inner->WriteAll(asio::buffer(line), ec);
      std::string answer = co_await ReadExactly(*inner, line.size(), ec);
      EXPECT_EQ(answer, "wolf noisiv eht hguorht\n") << ec.message();
      EXPECT_TRUE(vision->writes_direct());
      EXPECT_TRUE(vision->reads_direct());
      inner->Close();
    });
    io_.restart();
    for (int wait = 0; wait < 50 && servers_->VisionLog(combo).find("download went direct") == std::string::npos;
         ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string said = servers_->VisionLog(combo);
    EXPECT_NE(said.find("vision: upload went direct"), std::string::npos) << testing::ComboName(combo);
    EXPECT_NE(said.find("vision: download went direct"), std::string::npos) << testing::ComboName(combo);
  }
}

// Refusals by real servers never look like a working connection: a wrong
// SOCKS5 password fails the dial; protocols without a reply to their request
// fail at the first read, or, where the server keeps a refused client
// waiting to resist probing (v2ray's VMess, ss-server), never deliver data.
TEST_F(OutboundE2ETest, WrongCredentialsAndDeadServersFail) {
  struct Case {
    const char* name;
    Combo combo;
    const char* member;
    const char* value;
    bool server_stalls;
  } cases[] = {
      {"socks5 password", {"socks5", "microsocks"}, "password", "wrong", false},
      {"ss password", {"ss", "aes-256-gcm"}, "password", "wrong", true},
      {"vmess uuid", {"vmess", "tcp"}, "uuid", "00000000-0000-4000-8000-000000000000", true},
      {"vless uuid", {"vless", "tls"}, "uuid", "00000000-0000-4000-8000-000000000000", false},
      {"trojan password", {"trojan", "ws"}, "password", "wrong", false},
      {"nothing listening", {"ss", "aes-128-gcm"}, "port", nullptr, false},
  };
  for (const auto& c : cases) {
    json::Value entry = servers_->Entry(c.combo, "proxy");
    if (c.value) {
      entry[c.member] = c.value;
    } else {
      entry["port"] = testing::FreePort();
    }
    auto outbound = MakeOutbound(entry, Deps());
    ASSERT_TRUE(outbound);
    std::string answer;
    std::unique_ptr<net::Stream> stream;
    bool done = Run(
        [&]() -> asio::awaitable<void> {
          error_code ec;
          const net::Target echo{"127.0.0.1", destinations_->tcp_port()};
          stream = co_await (*outbound)->DialTcp(echo, ec);
          if (!ec) {
            std::string ping = "ping";
            co_await stream->WriteAll(asio::buffer(ping), ec);
            answer = co_await ReadExactly(*stream, 4, ec);
          }
          EXPECT_TRUE(ec) << c.name << " carried data: " << answer;
        },
        std::chrono::seconds(c.server_stalls ? 2 : 20), c.server_stalls);
    EXPECT_NE(answer, "ping") << c.name;
    EXPECT_TRUE(done || c.server_stalls) << c.name;
    // The body refers to this iteration's locals: it must end before they do.
    if (stream) stream->Close();
    for (int wait = 0; wait < 50 && !*last_done_; ++wait) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(*last_done_) << c.name << " still runs after its stream was closed";
    io_.restart();
  }
}

TEST_F(OutboundE2ETest, ServerNamesGoThroughTheResolver) {
  json::Value entry = servers_->Entry({"trojan", "wss"}, "proxy");
  entry["server"] = "localhost";
  auto outbound = MakeOutbound(entry, Deps());
  ASSERT_TRUE(outbound);
  entry["server"] = "unknown.invalid";
  auto unresolvable = MakeOutbound(entry, Deps());
  ASSERT_TRUE(unresolvable);
  Run([&]() -> asio::awaitable<void> {
    error_code ec;
    const net::Target echo{"127.0.0.1", destinations_->tcp_port()};
    auto stream = co_await (*outbound)->DialTcp(echo, ec);
    EXPECT_FALSE(ec) << ec.message();
    co_await (*unresolvable)->DialTcp(echo, ec);
    EXPECT_EQ(ec, asio::error::host_not_found);
  });
}

}  // namespace
}  // namespace pellora::proxycore::outbound
