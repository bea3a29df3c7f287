// pellora-core with its TUN adapter and its routing ("auto-route",
// "strict-route") in network namespaces of the test's own (root only). The
// core runs in B; A, across the link, is the outside world: a SOCKS5 node
// (microsocks at 192.0.2.1) and a web server at TEST-NET addresses, IPv4
// and IPv6. Ordinary programs in B with no proxy settings reach servers
// through the adapter, by the names the core's DNS handed out or by
// address, and every resolver address is answered by the core itself.
//
//   B: curl / test --> PelloraVPN --> pellora-core --marked--> A: node --> web
//                                                   --marked, DIRECT--> A: web, echo
//                                                   --DIRECT--> *.localhost = 127.0.0.1
//   B: curl --> route-exclude-address --------------------------> A: web
//   B: curl --> IPv6 --> refused

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <filesystem>
#include <random>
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
constexpr uint16_t kWebPort = 8080, kEchoPort = 5000, kNodePort = 1080;
constexpr const char* kPage = "through the adapter\n";
// B's side of the link, and the servers' addresses in A: one the tunnel
// carries to the node, one that the core reaches DIRECT, one excluded from
// the tunnel, and one IPv6.
constexpr const char* kClient = "192.0.2.2";
constexpr const char* kClientV6 = "2001:db8:1::2";
constexpr const char* kOutsideWeb = "198.51.100.10";
constexpr const char* kDirectWeb = "198.51.100.30";
constexpr const char* kExcludedWeb = "198.51.100.20";
constexpr const char* kOutsideWebV6 = "2001:db8:2::10";

// A blocking TCP socket that gives up on a read or write after 10 s.
void LimitWaits(int fd) {
  const timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool SendAll(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

std::string ReadToEnd(int fd) {
  std::string got;
  std::vector<char> buffer(256 * 1024);
  for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) got.append(buffer.data(), n);
  return got;
}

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
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test makes network namespaces and a TUN device";
    ASSERT_TRUE(lab_.MakeNetwork());
    ASSERT_TRUE(MakeOutsideWorld());
    rules_before_ = Rules();
    json::Value config = BaseConfig(17890, 19090);
    config["proxies"] = {{{"name", "node"}, {"type", "socks5"}, {"server", kPeerUnderlay}, {"port", kNodePort}}};
    config["proxy-groups"] = {{{"name", "PROXY"}, {"type", "select"}, {"proxies", {"node"}}}};
    config["rules"] = {"DOMAIN-SUFFIX,localhost,DIRECT", std::string("IP-CIDR,") + kDirectWeb + "/32,DIRECT",
                       "MATCH,PROXY"};
    config["tun"] = {{"enable", true},
                     {"device", kDevice},
                     {"mtu", 1280},
                     {"stack", "gvisor"},
                     {"auto-route", true},
                     {"strict-route", true},
                     {"route-exclude-address", {std::string(kExcludedWeb) + "/32"}},
                     {"auto-detect-interface", true},
                     {"dns-hijack", {"any:53", "tcp://any:53"}}};
    WriteFile(config_path(), json::Write(config));
    ASSERT_TRUE(StartCore()) << ReadFile(log_path());
  }

  // A's addresses, its node and web server, and B's default routes
  // towards A.
  bool MakeOutsideWorld() {
    const std::string a = lab_.ns_a(), b = ns();
    const bool made =
        RunCommand({"ip", "-n", a, "addr", "add", std::string(kOutsideWeb) + "/32", "dev", "lo"}) &&
        RunCommand({"ip", "-n", a, "addr", "add", std::string(kExcludedWeb) + "/32", "dev", "lo"}) &&
        RunCommand({"ip", "-n", a, "addr", "add", std::string(kDirectWeb) + "/32", "dev", "lo"}) &&
        RunCommand({"ip", "-n", a, "addr", "add", std::string(kOutsideWebV6) + "/128", "dev", "lo"}) &&
        RunCommand({"ip", "-n", a, "addr", "add", "2001:db8:1::1/64", "dev", lab_.link_a(), "nodad"}) &&
        RunCommand({"ip", "-n", b, "addr", "add", std::string(kClientV6) + "/64", "dev", lab_.link_b(), "nodad"}) &&
        RunCommand({"ip", "-n", b, "route", "add", "default", "via", kPeerUnderlay}) &&
        RunCommand({"ip", "-n", b, "-6", "route", "add", "default", "via", "2001:db8:1::1"});
    if (!made) return false;
    WriteFile(outside_.path() + "/page.txt", kPage);
    node_ = ChildProcess::Start(
        {"ip", "netns", "exec", a, "microsocks", "-i", kPeerUnderlay, "-p", std::to_string(kNodePort)},
        outside_.path() + "/.node.log");
    // "::" takes IPv4 clients too, which it logs as ::ffff:a.b.c.d.
    web_ = ChildProcess::Start({"ip", "netns", "exec", a, "python3", "-m", "http.server", std::to_string(kWebPort),
                                "--bind", "::", "--directory", outside_.path()},
                               web_log());
    return node_ && web_ && WaitForTcpServer(a, kPeerUnderlay, kNodePort) && WaitForTcpServer(a, kOutsideWeb, kWebPort);
  }

  // Starts the core with a fresh log and waits for its adapter.
  bool StartCore() {
    std::filesystem::remove(log_path());
    core_ = ChildProcess::Start(
        {"ip", "netns", "exec", ns(), PELLORA_CORE_BINARY, "-d", home_.path(), "-f", config_path()}, log_path());
    return core_ && LogHas(log_path(), "Tun adapter listening");
  }

  // B's policy rules, IPv4 then IPv6, as `ip rule` lists them.
  std::string Rules() const {
    return CommandOutput({"ip", "-n", ns(), "rule", "show"}) + CommandOutput({"ip", "-n", ns(), "-6", "rule", "show"});
  }
  // curl in B, with no proxy settings, for the page at `host`.
  ProgramResult FetchPage(const std::string& host) const {
    const std::string url = "http://" + host + ":" + std::to_string(kWebPort) + "/page.txt";
    return RunProgram({"ip", "netns", "exec", ns(), "curl", "-sS", "-g", "--noproxy", "*", "-m", "5", url});
  }

  const std::string& ns() const { return lab_.ns_b(); }
  std::string log_path() const { return home_.path() + "/core.log"; }
  std::string config_path() const { return home_.path() + "/config.json"; }
  std::string web_log() const { return outside_.path() + "/.web.log"; }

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
  TempDir home_, outside_;
  std::string rules_before_;
  std::unique_ptr<ChildProcess> node_, web_, core_;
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

// Datagrams that reach the adapter faster than the core reads them one at
// a time, so that it reads them in bursts, are all taken: 200 queries sent
// at once to a resolver address all get their answers.
TEST_F(TunCoreTest, ABurstOfDatagramsIsTakenWhole) {
  EnterNamespace inside(ns());
  ASSERT_TRUE(inside.entered());
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in resolver{AF_INET, htons(53), {}, {}};
  inet_pton(AF_INET, "203.0.113.53", &resolver.sin_addr);
  constexpr uint16_t kQueries = 200;  // fewer than a flow queues before it drops
  for (uint16_t id = 1; id <= kQueries; ++id) {
    const std::string query = *wire::BuildQuery(id, "burst" + std::to_string(id % 8) + ".example", wire::kTypeA);
    ASSERT_EQ(sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&resolver), sizeof resolver),
              static_cast<ssize_t>(query.size()));
  }
  std::set<uint16_t> answered;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (answered.size() < kQueries && std::chrono::steady_clock::now() < give_up) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    unsigned char reply[1500];
    if (recv(fd, reply, sizeof reply, 0) >= 2) answered.insert(static_cast<uint16_t>(reply[0] << 8 | reply[1]));
  }
  close(fd);
  EXPECT_EQ(answered.size(), kQueries) << "queries were lost on their way into the core";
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

// With the routing in place, curl in B needs no proxy settings: an
// outside address goes through the adapter and the node (the web server
// sees the node's side, not B), one that the rules send DIRECT through the
// adapter and the core's own socket (the server sees B), the excluded
// address around the adapter (the server sees B), and IPv6 is refused
// without a request reaching A. The core's own sockets, TCP to the node
// and to the DIRECT address and UDP to a DIRECT echo server, cross the
// same link without looping into the adapter.
TEST_F(TunCoreTest, RoutesTheSystemThroughTheAdapter) {
  struct Case {
    const char* host;
    bool reaches;
    bool server_sees_client;
  };
  const Case cases[] = {
      {kOutsideWeb, true, false},
      {kDirectWeb, true, true},
      {kExcludedWeb, true, true},
      {"[2001:db8:2::10]", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::size_t seen_before = ReadFile(web_log()).size();
    ProgramResult page = FetchPage(c.host);
    EXPECT_EQ(page.output == kPage, c.reaches) << page.output << "\n" << ReadFile(log_path());
    const std::string seen = ReadFile(web_log()).substr(seen_before);
    EXPECT_EQ(seen.find(kClient) != std::string::npos, c.server_sees_client) << seen;
    EXPECT_EQ(seen.find(kClientV6), std::string::npos) << seen;
    EXPECT_EQ(seen.find("GET /page.txt") != std::string::npos, c.reaches) << seen;
  }
  UdpService echo(lab_.ns_a(), kDirectWeb, kEchoPort, [](const std::string& d) { return "echo: " + d; });
  ASSERT_TRUE(echo.listening());
  EnterNamespace inside(ns());
  ASSERT_TRUE(inside.entered());
  auto reply =
      net::UdpExchange(Context::Background(),
                       {.peer = {asio::ip::make_address(kDirectWeb), kEchoPort}, .payload = "ping", .timeout = 5s});
  EXPECT_EQ(reply.value_or("none"), "echo: ping") << ReadFile(log_path());
}

// Bulk data crosses the adapter intact both ways: a program in B sends
// 4 MiB to a server in A (DIRECT) that sends it all back once the upload
// has ended. TCP crosses the adapter in segments far above its MTU, which
// the kernel and the stack leave for each other to cut and checksum.
TEST_F(TunCoreTest, BulkDataCrossesTheAdapterIntact) {
  constexpr uint16_t kBulkPort = 5001;
  const int listener = ListenIn(lab_.ns_a(), kDirectWeb, kBulkPort);
  ASSERT_GE(listener, 0);
  std::thread server([listener] {
    pollfd ready{listener, POLLIN, 0};
    const int fd = poll(&ready, 1, 10000) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(listener);
    if (fd < 0) return;
    LimitWaits(fd);
    SendAll(fd, ReadToEnd(fd));
    close(fd);
  });
  std::string data(4 << 20, '\0');
  std::mt19937 random(19);
  for (char& c : data) c = static_cast<char>(random());
  std::string back;
  {
    EnterNamespace inside(ns());
    ASSERT_TRUE(inside.entered());
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    LimitWaits(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kBulkPort);
    inet_pton(AF_INET, kDirectWeb, &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && SendAll(fd, data)) {
      shutdown(fd, SHUT_WR);
      back = ReadToEnd(fd);
    }
    close(fd);
  }
  server.join();
  EXPECT_EQ(back.size(), data.size()) << ReadFile(log_path());
  EXPECT_TRUE(back == data);
}

// The adapter and the rules go with the core (and the adapter's route with
// the adapter).
TEST_F(TunCoreTest, TheAdapterEndsWithTheCore) {
  ASSERT_TRUE(RunCommand({"ip", "-n", ns(), "link", "show", kDevice}));
  ASSERT_NE(Rules(), rules_before_);
  EXPECT_EQ(core_->SignalAndWait(SIGTERM, 5s), 0);
  EXPECT_FALSE(RunCommand({"ip", "-n", ns(), "link", "show", kDevice}));
  EXPECT_EQ(Rules(), rules_before_);
}

// A killed core leaves its rules behind, which with strict-route let
// nothing out around the dead adapter; the next start removes them and
// routes as before, and its own stop leaves nothing.
TEST_F(TunCoreTest, TheNextStartRemovesWhatAKilledCoreLeft) {
  const std::string rules_running = Rules();
  core_->SignalAndWait(SIGKILL, 5s);
  EXPECT_EQ(Rules(), rules_running);
  EXPECT_NE(FetchPage(kOutsideWeb).output, kPage);
  EXPECT_EQ(ReadFile(web_log()).find(kClient), std::string::npos) << ReadFile(web_log());

  ASSERT_TRUE(StartCore()) << ReadFile(log_path());
  EXPECT_EQ(Rules(), rules_running);
  EXPECT_EQ(FetchPage(kOutsideWeb).output, kPage) << ReadFile(log_path());
  EXPECT_EQ(core_->SignalAndWait(SIGTERM, 5s), 0);
  EXPECT_EQ(Rules(), rules_before_);
}

}  // namespace
}  // namespace pellora::testing
