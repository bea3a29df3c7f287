// pellora-core with its TUN adapter, in a network namespace of the test's
// own (root only): the namespace routes TEST-NET 203.0.113.0/24 and the
// fake-ip range into the adapter, as the routing of a connection would.
// Ordinary programs with no proxy settings then reach servers on the
// namespace's loopback through the core's DIRECT outbound, by the names the
// core's DNS handed out, and every resolver address is answered by the
// core itself.
//
//   curl / test --> 203.0.113.x, 198.18.x.x --> PelloraVPN --> pellora-core
//   pellora-core --DIRECT--> *.localhost = 127.0.0.1 (http.server, UDP echo)

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <filesystem>
#include <set>

#include "net/capture.h"
#include "net/udp_exchange.h"
#include "proxycore/e2e/core_harness.h"
#include "support/namespace_lab.h"
#include "wire/dns_message.h"

namespace pellora::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr const char* kDevice = "PelloraVPN";
constexpr uint16_t kWebPort = 8080, kEchoPort = 5000;
constexpr const char* kPage = "through the adapter\n";

bool LogHas(const std::string& path, const std::string& text, std::chrono::milliseconds limit = 15s) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (ReadFile(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class TunCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test makes a network namespace and a TUN device";
    ASSERT_TRUE(lab_.MakeNetwork());
    json::Value config = BaseConfig(17890, 19090);
    config["tun"] = {{"enable", true},
                     {"device", kDevice},
                     {"mtu", 1280},
                     {"stack", "gvisor"},
                     {"auto-route", true},
                     {"strict-route", true},
                     {"auto-detect-interface", true},
                     {"dns-hijack", {"any:53", "tcp://any:53"}}};
    const std::string path = home_.path() + "/config.json";
    WriteFile(path, json::Write(config));
    core_ = ChildProcess::Start({"ip", "netns", "exec", ns(), PELLORA_CORE_BINARY, "-d", home_.path(), "-f", path},
                                log_path());
    ASSERT_TRUE(core_);
    ASSERT_TRUE(LogHas(log_path(), "Tun adapter listening")) << ReadFile(log_path());
    for (const char* range : {"203.0.113.0/24", "198.18.0.0/16"}) {
      ASSERT_TRUE(RunCommand({"ip", "-n", ns(), "route", "add", range, "dev", kDevice})) << range;
    }
  }

  const std::string& ns() const { return lab_.ns_b(); }
  std::string log_path() const { return home_.path() + "/core.log"; }

  // The A record the core answers for `name`, asked of `resolver`:53 over
  // UDP or TCP from inside the namespace; empty when none came.
  std::string Lookup(const std::string& name, const std::string& resolver, bool tcp) {
    EnterNamespace inside(ns());
    if (!inside.entered()) return {};
    const std::string query = *wire::BuildQuery(0x4242, name, wire::kTypeA);
    const asio::ip::address server = asio::ip::make_address(resolver);
    std::optional<std::string> reply =
        tcp ? AskOverTcp({server, 53}, query)
            : net::UdpExchange(Context::Background(), {.peer = {server, 53}, .payload = query, .timeout = 5s});
    auto answer = reply ? wire::ParseAnswer(*reply, 0x4242) : std::nullopt;
    return answer && answer->addresses.size() == 1 ? answer->addresses.front() : std::string();
  }

  static std::optional<std::string> AskOverTcp(const asio::ip::tcp::endpoint& server, const std::string& query) {
    asio::io_context io;
    std::optional<std::string> reply;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          asio::ip::tcp::socket socket(io);
          error_code ec;
          co_await socket.async_connect(server, net::Capture(ec));
          std::string framed{static_cast<char>(query.size() >> 8), static_cast<char>(query.size())};
          framed += query;
          if (!ec) co_await asio::async_write(socket, asio::buffer(framed), net::Capture(ec));
          unsigned char length[2] = {};
          if (!ec) co_await asio::async_read(socket, asio::buffer(length), net::Capture(ec));
          std::string answer(length[0] << 8 | length[1], '\0');
          if (!ec) co_await asio::async_read(socket, asio::buffer(answer), net::Capture(ec));
          if (!ec) reply = answer;
        },
        [](std::exception_ptr e) {
          if (e) std::rethrow_exception(e);
        });
    io.run_for(5s);
    return reply;
  }

  NamespaceLab lab_;
  TempDir home_;
  std::unique_ptr<ChildProcess> core_;
};

// Queries to any address, over UDP and TCP, get a fake-ip answer from the
// core: a fresh name gets a fresh address, the same name the same one.
TEST_F(TunCoreTest, DnsToAnyResolverIsAnsweredByTheCore) {
  struct Case {
    const char* resolver;
    bool tcp;
  };
  const Case cases[] = {{"203.0.113.53", false}, {"203.0.113.250", false}, {"203.0.113.53", true}};
  std::set<std::string> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.resolver) + (c.tcp ? " tcp" : " udp"));
    const std::string name = "site" + std::to_string(seen.size()) + ".example";
    const std::string address = Lookup(name, c.resolver, c.tcp);
    ASSERT_TRUE(address.starts_with("198.18.")) << address << "\n" << ReadFile(log_path());
    EXPECT_TRUE(seen.insert(address).second);
    EXPECT_EQ(Lookup(name, c.resolver, c.tcp), address);
  }
}

// curl, with no proxy settings, fetches a page by the address the core
// handed out for its name; the core dials the name, which is the
// namespace's loopback. A UDP datagram to another name's address comes
// back from that address.
TEST_F(TunCoreTest, ProgramsReachLoopbackServersThroughTheAdapter) {
  TempDir site;
  WriteFile(site.path() + "/page.txt", kPage);
  auto web = ServeFolder(ns(), "127.0.0.1", kWebPort, site.path());
  ASSERT_TRUE(web);
  UdpService echo(ns(), "127.0.0.1", kEchoPort, [](const std::string& d) { return "echo: " + d; });
  ASSERT_TRUE(echo.listening());

  const std::string web_address = Lookup("web.localhost", "203.0.113.53", false);
  ASSERT_FALSE(web_address.empty()) << ReadFile(log_path());
  const std::string url = "http://" + web_address + ":" + std::to_string(kWebPort) + "/page.txt";
  ProgramResult page = RunProgram({"ip", "netns", "exec", ns(), "curl", "-sS", "--noproxy", "*", "-m", "10", url});
  EXPECT_EQ(page.output, kPage) << ReadFile(log_path());
  EXPECT_TRUE(LogHas(log_path(), "--> web.localhost:" + std::to_string(kWebPort), 2s));

  const std::string echo_address = Lookup("echo.localhost", "203.0.113.53", false);
  ASSERT_FALSE(echo_address.empty());
  EnterNamespace inside(ns());
  ASSERT_TRUE(inside.entered());
  auto reply =
      net::UdpExchange(Context::Background(),
                       {.peer = {asio::ip::make_address(echo_address), kEchoPort}, .payload = "ping", .timeout = 5s});
  EXPECT_EQ(reply.value_or("none"), "echo: ping") << ReadFile(log_path());
}

// The adapter goes away with the core.
TEST_F(TunCoreTest, TheAdapterEndsWithTheCore) {
  ASSERT_TRUE(RunCommand({"ip", "-n", ns(), "link", "show", kDevice}));
  EXPECT_EQ(core_->SignalAndWait(SIGTERM, 5s), 0);
  EXPECT_FALSE(RunCommand({"ip", "-n", ns(), "link", "show", kDevice}));
}

}  // namespace
}  // namespace pellora::testing
