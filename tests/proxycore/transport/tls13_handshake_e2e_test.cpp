// Our TLS 1.3 client against OpenSSL's own server (`openssl s_server`,
// TLS 1.3 only) on loopback: each cipher suite and key exchange it can
// finish, the certificate checks the OpenSSL transport makes, and a clean
// failure for what it cannot do (a HelloRetryRequest, TLS 1.2); and
// REALITY against our test server.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>

#include "net/dial.h"
#include "net/tcp_stream.h"
#include "proxycore/outbound/support/child_process.h"
#include "proxycore/outbound/support/loopback_servers.h"
#include "proxycore/outbound/support/test_certificate.h"
#include "proxycore/transport/tls13/client_handshake.h"
#include "proxycore/transport/tls13/errors.h"
#include "proxycore/transport/tls_context.h"

namespace pellora::proxycore::transport::tls13 {
namespace {

class Tls13HandshakeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir_template[] = "/tmp/pellora-tls13-XXXXXX";
    dir_ = mkdtemp(dir_template);
    certificate_ok_ = testing::MakeTestCertificate(dir_, certificate_);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  void SetUp() override { ASSERT_TRUE(certificate_ok_); }

  // Starts `openssl s_server` with `extra` options; its port, 0 on failure.
  uint16_t StartServer(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"openssl",  "s_server",
                                     "-accept",  "127.0.0.1:0",
                                     "-naccept", "1",
                                     "-cert",    certificate_.cert_file,
                                     "-key",     certificate_.key_file,
                                     "-rev"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string log = dir_ + "/s_server" + std::to_string(++servers_) + ".log";
    server_ = testing::ChildProcess::Start(argv, log);
    if (!server_) return 0;
    auto port = testing::WaitForLogLine(log, "ACCEPT 127.0.0.1:");
    return port ? static_cast<uint16_t>(std::stoi(*port)) : 0;
  }

  ClientSettings Settings(const std::string& fingerprint, const std::string& name, bool trust_ca, bool skip_verify) {
    TlsOptions options;
    if (trust_ca) options.trusted_ca_file = certificate_.ca_file;
    auto context = MakeTlsClientContext(options);
    EXPECT_TRUE(context);
    return ClientSettings{PickHelloShape(fingerprint), name, {}, skip_verify, *context};
  }

  // Handshakes with the server at `port` and sends a line through; the
  // error of the handshake or the exchange, or none when the line came back
  // (reversed by `openssl s_server -rev`, unchanged from an echo server).
  error_code Exchange(uint16_t port, const ClientSettings& settings, bool reversed = true) {
    error_code result = asio::error::timed_out;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          error_code ec;
          std::vector<asio::ip::address> loopback = {asio::ip::make_address("127.0.0.1")};
          auto socket = co_await net::ConnectTcp(io.get_executor(), loopback, port, std::chrono::seconds(5), ec);
          if (ec) {
            result = ec;
            co_return;
          }
          std::unique_ptr<net::Stream> tcp = std::make_unique<net::TcpStream>(std::move(socket));
          auto tls = co_await HandshakeTls13(std::move(tcp), settings, ec);
          if (!ec) {
            const std::string line = "ping through tls\n";
            co_await tls->WriteAll(asio::buffer(line), ec);
            std::string answer(64, '\0');
            std::size_t got = 0;
            while (!ec && answer.find('\n') > got) {
              got += co_await tls->ReadSome(asio::buffer(answer.data() + got, answer.size() - got), ec);
            }
            const std::string expected = reversed ? "slt hguorht gnip\n" : line;
            if (!ec && answer.substr(0, got) != expected) ec = asio::error::invalid_argument;
          }
          result = ec;
        },
        [](std::exception_ptr error) {
          if (error) std::rethrow_exception(error);
        });
    io.run_for(std::chrono::seconds(20));
    return result;
  }

  // Starts the REALITY test server with `private_key` (hex) in front of a
  // fresh `openssl s_server` and the echo server at `upstream_port`; the
  // server's public key, empty on failure.
  std::string StartReality(const std::string& private_key, bool accept_any, uint16_t upstream_port) {
    uint16_t dest = StartServer({"-tls1_3"});
    if (dest == 0) return std::string();
    std::vector<std::string> argv = {PELLORA_REALITY_SERVER, "--private-key",    private_key,
                                     "--short-id",           "0123456789abcdef", "--dest",
                                     std::to_string(dest),   "--upstream",       std::to_string(upstream_port)};
    if (accept_any) argv.push_back("--accept-any");
    reality_log_ = dir_ + "/reality" + std::to_string(++servers_) + ".log";
    reality_ = testing::ChildProcess::Start(argv, reality_log_);
    if (!reality_) return std::string();
    auto port = testing::WaitForLogLine(reality_log_, "listening ");
    auto key = testing::WaitForLogLine(reality_log_, "public-key ");
    if (!port || !key) return std::string();
    reality_port_ = static_cast<uint16_t>(std::stoi(*port));
    return *key;
  }

  static inline std::string dir_;
  static inline testing::TestCertificate certificate_;
  static inline bool certificate_ok_ = false;
  static inline int servers_ = 0;  // numbers the log files of the whole run
  std::unique_ptr<testing::ChildProcess> server_;
  std::unique_ptr<testing::ChildProcess> reality_;
  std::string reality_log_;
  uint16_t reality_port_ = 0;
};

TEST_F(Tls13HandshakeTest, AgainstOpenSslServer) {
  struct Case {
    const char* name;
    std::vector<std::string> server_options;
    const char* fingerprint;
    const char* server_name;
    bool trust_ca;
    bool skip_verify;
    error_code expected;
  } cases[] = {
      {"aes-128-gcm", {"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}, "chrome", "localhost", true, false, {}},
      {"aes-256-gcm", {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"}, "firefox", "localhost", true, false, {}},
      {"chacha20-poly1305",
       {"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
       "safari",
       "localhost",
       true,
       false,
       {}},
      {"x25519 on an IP literal", {"-tls1_3", "-groups", "X25519"}, "edge", "127.0.0.1", true, false, {}},
      {"p-256 share", {"-tls1_3", "-groups", "P-256"}, "firefox", "localhost", true, false, {}},
      {"wrong host name", {"-tls1_3"}, "chrome", "wrong.example", true, false, Errc::kCertificateRefused},
      {"unknown CA", {"-tls1_3"}, "ios", "localhost", false, false, Errc::kCertificateRefused},
      {"skip-cert-verify", {"-tls1_3"}, "chrome", "wrong.example", false, true, {}},
      // Chrome offers P-256 without a share: the server asks for a retry.
      {"hello retry", {"-tls1_3", "-groups", "P-256"}, "chrome", "localhost", true, false, Errc::kUnsupported},
      {"tls 1.2 only", {"-tls1_2"}, "chrome", "localhost", true, false, Errc::kUnsupported},
  };
  for (const auto& c : cases) {
    uint16_t port = StartServer(c.server_options);
    ASSERT_NE(port, 0) << c.name;
    EXPECT_EQ(Exchange(port, Settings(c.fingerprint, c.server_name, c.trust_ca, c.skip_verify)), c.expected) << c.name;
    server_.reset();
  }
}

// REALITY against our test server (tools/reality-server), which passes
// unauthenticated clients on to `openssl s_server` and authenticated ones
// to an echo server. A client that meets any certificate other than the
// one made for its key stops before its Finished: the test server then
// reports a failed handshake, or that nothing followed the hello.
TEST_F(Tls13HandshakeTest, RealityAuthenticatesBothWays) {
  const std::string key_a(64, 'a');
  const std::string key_b(64, 'b');
  testing::LoopbackServers upstream;
  struct Case {
    const char* name;
    std::string server_key;
    bool accept_any;
    const char* short_id;  // the client's
    bool use_reality;
    error_code expected;
    const char* server_says;  // the start of the test server's line, if any
  } cases[] = {
      {"authenticated", key_a, false, "0123456789abcdef", true, {}, nullptr},
      {"short id of one byte", key_a, false, "01", true, Errc::kServerNotAuthenticated,
       "fallback: 0 bytes after the hello"},
      {"server with another key", key_b, true, "0123456789abcdef", true, Errc::kServerNotAuthenticated,
       "handshake failed"},
      {"wrong short id", key_a, false, "0123456789abcdee", true, Errc::kServerNotAuthenticated,
       "fallback: 0 bytes after the hello"},
      {"plain tls passed to the real server", key_a, false, "", false, {}, "fallback: "},
  };
  const std::string client_public = StartReality(key_a, false, upstream.tcp_port());
  ASSERT_FALSE(client_public.empty());
  reality_.reset();
  for (const auto& c : cases) {
    ASSERT_FALSE(StartReality(c.server_key, c.accept_any, upstream.tcp_port()).empty()) << c.name;
    ClientSettings settings = Settings("chrome", "localhost", true, false);
    if (c.use_reality) settings.reality = ParseRealityKey(client_public, c.short_id).value();
    bool via_real_server = !c.use_reality;
    EXPECT_EQ(Exchange(reality_port_, settings, via_real_server), c.expected) << c.name;
    if (c.server_says) {
      EXPECT_TRUE(testing::WaitForLogLine(reality_log_, c.server_says, std::chrono::seconds(10))) << c.name;
    }
    reality_.reset();
    server_.reset();
  }
}

}  // namespace
}  // namespace pellora::proxycore::transport::tls13
