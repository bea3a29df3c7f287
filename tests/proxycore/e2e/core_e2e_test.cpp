// pellora-core as a real process: curl through the mixed port to a local
// server, the controller watching, rules, DNS and hostile clients.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "proxycore/e2e/core_harness.h"
#include "proxycore/e2e/dns_servers.h"
#include "proxycore/outbound/support/loopback_servers.h"
#include "proxycore/outbound/support/loopback_socket.h"
#include "proxycore/outbound/support/test_certificate.h"
#include "wire/dns_message.h"

namespace pellora::testing {
namespace {

std::string Url(uint16_t port, const std::string& host = "127.0.0.1") {
  return "http://" + host + ":" + std::to_string(port) + "/";
}

const json::Value* FindConnection(const json::Value& list, uint16_t destination_port) {
  if (!list.is_object() || !list.contains("connections")) return nullptr;
  for (const json::Value& c : list["connections"]) {
    if (c["metadata"]["destinationPort"] == std::to_string(destination_port)) return &c;
  }
  return nullptr;
}

// A listener that accepts connections and never answers.
class SilentServer {
 public:
  SilentServer() { fd_ = ListenLoopback(16, port_); }
  ~SilentServer() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// An HTTP/1.1 origin server that keeps connections open and remembers what
// reached it: "/echo" answers with the request body, "/chunked" with a
// chunked body, "/eof" with a body ended by closing; anything else with
// "page:<path>". Request bodies must carry Content-Length.
class KeepAliveServer {
 public:
  KeepAliveServer() {
    fd_ = ListenLoopback(16, port_);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~KeepAliveServer() {
    shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    close(fd_);
    for (auto& t : workers_) t.join();
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void Accept() {
    while (true) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      ++accepted_;
      workers_.emplace_back([this, client] { Serve(client); });
    }
  }

  void Serve(int client) {
    timeval limit{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string data;
    char buffer[16384];
    while (true) {
      std::size_t end = data.find("\r\n\r\n");
      if (end == std::string::npos) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, n);
        continue;
      }
      std::string head = data.substr(0, end + 4);
      std::size_t length = 0;
      std::size_t at = head.find("\r\nContent-Length: ");
      if (at != std::string::npos) length = std::stoul(head.substr(at + 18));
      while (data.size() < end + 4 + length) {
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, n);
      }
      std::string body = data.substr(end + 4, length);
      data.erase(0, end + 4 + length);
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      std::string path = head.substr(head.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      std::string answer;
      if (path == "/chunked") {
        answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
      } else if (path == "/framing-in-connection") {
        answer =
            "HTTP/1.1 200 OK\r\nConnection: transfer-encoding\r\nTransfer-Encoding: chunked\r\n\r\n"
            "5\r\nhello\r\n0\r\n\r\n";
      } else if (path == "/eof") {
        answer = "HTTP/1.1 200 OK\r\n\r\nuntil-eof";
      } else {
        if (path != "/echo") body = "page:" + path;
        answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      }
      if (send(client, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) break;
      if (path == "/eof") break;
    }
    close(client);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor thread only, until it is joined
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

// The answer of KeepAliveServer to a plain GET of `path`, as the core
// passes it on.
std::string PageAnswer(const std::string& path) {
  std::string body = "page:" + path;
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The base configuration with rules that let only loopback destinations
// through, directly.
json::Value LoopbackOnlyConfig() {
  json::Value config = BaseConfig(0, 0);
  config["rules"] = {"IP-CIDR,127.0.0.0/8,DIRECT,no-resolve", "MATCH,REJECT"};
  return config;
}

class CoreE2ETest : public ::testing::Test {
 protected:
  LoopbackServers destinations_;
};

TEST_F(CoreE2ETest, TrafficThroughDirectIsListedCountedAndClosable) {
  CoreProcess core(LoopbackOnlyConfig());
  ASSERT_TRUE(core.ready()) << core.log();

  for (const char* how : {"connect", "http", "socks5"}) {
    ProgramResult r = core.Curl(how, Url(destinations_.tcp_port()));
    EXPECT_EQ(r.status, 0) << how << ": " << r.output;
    EXPECT_EQ(r.output, kPage) << how;
  }

  RawClient client(core.mixed_port());
  ASSERT_EQ(client.Socks5Connect("127.0.0.1", destinations_.tcp_port()), 0);
  const std::string payload(1000, 'x');
  ASSERT_TRUE(client.Send(payload));
  ASSERT_EQ(client.Receive(payload.size()), payload);

  json::Value list = core.Connections();
  const json::Value* live = FindConnection(list, destinations_.tcp_port());
  ASSERT_NE(live, nullptr) << list.dump();
  EXPECT_EQ((*live)["rule"], "IPCIDR");
  EXPECT_EQ((*live)["rulePayload"], "127.0.0.0/8");
  EXPECT_EQ((*live)["chains"], json::Value({"DIRECT"}));
  EXPECT_EQ((*live)["host"], "127.0.0.1");
  EXPECT_EQ((*live)["upload"], 1000);
  EXPECT_EQ((*live)["download"], 1000);
  EXPECT_TRUE((*live)["start"].is_string());
  // The three curl fetches ended, yet they stay in the totals.
  EXPECT_GE(list["uploadTotal"].get<uint64_t>(), 1000u + 3 * 40);
  EXPECT_GE(list["downloadTotal"].get<uint64_t>(), 1000u + 3 * kPage.size());

  std::string id = (*live)["id"];
  auto deleted = core.Controller("DELETE", "/connections/" + id);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204);
  EXPECT_TRUE(client.ClosedByPeer());
  list = core.ConnectionsOnce(
      [&](const json::Value& l) { return FindConnection(l, destinations_.tcp_port()) == nullptr; });
  EXPECT_EQ(FindConnection(list, destinations_.tcp_port()), nullptr);
  EXPECT_EQ(core.Controller("DELETE", "/connections/" + id)->status, 404);
}

TEST_F(CoreE2ETest, TerminationClosesClientsAndEndsWithinABound) {
  CoreProcess core(BaseConfig(0, 0));
  ASSERT_TRUE(core.ready()) << core.log();
  RawClient client(core.mixed_port());
  ASSERT_EQ(client.Socks5Connect("127.0.0.1", destinations_.tcp_port()), 0);
  ASSERT_TRUE(client.Send("ping"));
  ASSERT_EQ(client.Receive(4), "ping");

  EXPECT_EQ(core.process().SignalAndWait(SIGTERM, std::chrono::seconds(3)), 0) << core.log();
  EXPECT_TRUE(client.ClosedByPeer(1));
  EXPECT_NE(core.log().find("stopped"), std::string::npos) << core.log();
}

// Clients are spread over the relay threads while the controller reads and
// closes them from its own: every byte is counted once and every client is
// closed.
TEST_F(CoreE2ETest, ParallelClientsAreCountedAndClosedAcrossThreads) {
  CoreProcess core(BaseConfig(0, 0));
  ASSERT_TRUE(core.ready()) << core.log();
  constexpr int kClients = 24;
  const std::string payload(64 * 1024, 'p');
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(core.mixed_port()));
    ASSERT_EQ(clients.back()->Socks5Connect("127.0.0.1", destinations_.tcp_port()), 0) << i;
  }
  std::atomic<int> echoed = 0;
  std::vector<std::thread> threads;
  for (auto& client : clients) {
    threads.emplace_back([&, c = client.get()] {
      if (c->Send(payload) && c->Receive(payload.size()) == payload) ++echoed;
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(echoed, kClients);

  json::Value list = core.Connections();
  ASSERT_EQ(list["connections"].size(), static_cast<std::size_t>(kClients)) << list.dump();
  for (const json::Value& c : list["connections"]) {
    EXPECT_EQ(c["upload"], payload.size());
    EXPECT_EQ(c["download"], payload.size());
  }
  EXPECT_EQ(list["uploadTotal"], kClients * payload.size());
  EXPECT_EQ(list["downloadTotal"], kClients * payload.size());

  auto deleted = core.Controller("DELETE", "/connections");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 204);
  for (auto& client : clients) EXPECT_TRUE(client->ClosedByPeer());
  list = core.ConnectionsOnce([](const json::Value& l) { return l["connections"].empty(); });
  EXPECT_TRUE(list["connections"].empty()) << list.dump();
}

TEST_F(CoreE2ETest, ControllerAnswersOnlyTheRightBearer) {
  CoreProcess core(BaseConfig(0, 0));
  ASSERT_TRUE(core.ready()) << core.log();
  const std::string secret = kSecret;
  for (const std::string& bearer : std::vector<std::string>{
           "", "Bearer wrong", "Bearer " + secret + "x", "Bearer " + secret.substr(0, 31), secret, "Basic " + secret}) {
    auto r = core.Controller("GET", "/connections", "", bearer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << bearer;
  }
  auto ok = core.Controller("GET", "/connections");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  auto body = json::Parse(ok->body);
  ASSERT_TRUE(body);
  EXPECT_TRUE((*body)["uploadTotal"].is_number());
  EXPECT_TRUE((*body)["downloadTotal"].is_number());

  auto rules = json::Parse(core.Controller("GET", "/rules")->body);
  ASSERT_TRUE(rules);
  EXPECT_EQ((*rules)["rules"], json::Value::parse(R"([{"payload":"","proxy":"DIRECT","type":"Match"}])"));
}

TEST_F(CoreE2ETest, SelectSwitchesTheRouteAndDelayTestsEachProxy) {
  uint16_t socks_port = FreePort();
  TempDir dir;
  auto microsocks = ChildProcess::Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port)},
                                        dir.path() + "/microsocks.log");
  ASSERT_TRUE(WaitForTcpPort(socks_port));
  json::Value config = BaseConfig(0, 0);
  config["proxies"] = {{{"name", "live"}, {"type", "socks5"}, {"server", "127.0.0.1"}, {"port", socks_port}},
                       {{"name", "dead"}, {"type", "socks5"}, {"server", "127.0.0.1"}, {"port", FreePort()}}};
  config["proxy-groups"] = {{{"name", "PROXY"}, {"type", "select"}, {"proxies", {"live", "dead"}}}};
  config["rules"] = {"MATCH,PROXY"};
  CoreProcess core(config);
  ASSERT_TRUE(core.ready()) << core.log();
  const std::string url = Url(destinations_.tcp_port());

  EXPECT_EQ(core.Curl("connect", url).output, kPage);
  auto proxies = json::Parse(core.Controller("GET", "/proxies")->body);
  ASSERT_TRUE(proxies);
  EXPECT_EQ((*proxies)["proxies"]["PROXY"]["now"], "live");
  EXPECT_EQ((*proxies)["proxies"]["PROXY"]["all"], json::Value({"live", "dead"}));
  EXPECT_EQ((*proxies)["proxies"]["live"]["type"], "Socks5");

  EXPECT_EQ(core.Controller("PUT", "/proxies/PROXY", R"({"name":"dead"})")->status, 204);
  EXPECT_EQ(json::Parse(core.Controller("GET", "/proxies")->body)->at("proxies")["PROXY"]["now"], "dead");
  EXPECT_NE(core.Curl("socks5", url).status, 0);
  EXPECT_EQ(core.Controller("PUT", "/proxies/PROXY", R"({"name":"nope"})")->status, 400);
  EXPECT_EQ(core.Controller("PUT", "/proxies/PROXY", R"({"name":"live"})")->status, 204);
  EXPECT_EQ(core.Curl("socks5", url).output, kPage);

  std::string query = "/delay?timeout=3000&url=http%3A%2F%2F127.0.0.1%3A" + std::to_string(destinations_.tcp_port());
  auto live = core.Controller("GET", "/proxies/live" + query);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->status, 200) << live->body << core.log();
  EXPECT_GT(json::Parse(live->body)->value("delay", 0), 0);
  EXPECT_EQ(core.Controller("GET", "/proxies/dead" + query)->status, 503);
  EXPECT_EQ(core.Controller("GET", "/proxies/nobody" + query)->status, 404);
  SilentServer silent;
  auto timed_out = core.Controller(
      "GET", "/proxies/DIRECT/delay?timeout=500&url=http%3A%2F%2F127.0.0.1%3A" + std::to_string(silent.port()));
  EXPECT_EQ(timed_out->status, 504);
}

TEST_F(CoreE2ETest, RuleProvidersRejectListedDomains) {
  TempDir served;
  TestCertificate certificate;
  ASSERT_TRUE(MakeTestCertificate(served.path(), certificate));
  WriteFile(served.path() + "/ads.txt", "# served list\nfetched-ad.example\n");
  uint16_t https_port = FreePort();
  auto server = ChildProcess::Start(
      {"sh", "-c",
       "cd '" + served.path() + "' && exec openssl s_server -quiet -WWW -accept " + std::to_string(https_port) +
           " -cert '" + certificate.cert_file + "' -key '" + certificate.key_file + "'"},
      served.path() + "/server.log");
  ASSERT_TRUE(WaitForTcpPort(https_port));
  setenv("PELLORA_TESTNET_CA", certificate.ca_file.c_str(), 1);

  json::Value config = BaseConfig(0, 0);
  auto provider = [](const std::string& url, const std::string& path) {
    return json::Value{{"type", "http"}, {"behavior", "domain"}, {"format", "text"},
                       {"path", path},   {"url", url},           {"interval", 3600}};
  };
  config["rule-providers"] = {
      {"kept", provider("https://127.0.0.1:" + std::to_string(FreePort()) + "/gone.txt", "./rules/kept.txt")},
      {"fetched", provider("https://127.0.0.1:" + std::to_string(https_port) + "/ads.txt", "./rules/fetched.txt")}};
  config["rules"] = {"RULE-SET,kept,REJECT", "RULE-SET,fetched,REJECT", "MATCH,DIRECT"};
  CoreProcess core(config, {{"rules/kept.txt", "kept-ad.example\n"}});
  ASSERT_TRUE(core.ready()) << core.log();

  const std::string fetched = core.home() + "/rules/fetched.txt";
  for (int i = 0; i < 100 && ReadFile(fetched).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ReadFile(fetched), "# served list\nfetched-ad.example\n") << core.log();
  EXPECT_EQ(ReadFile(core.home() + "/rules/kept.txt"), "kept-ad.example\n");

  uint16_t port = destinations_.tcp_port();
  EXPECT_NE(core.Curl("socks5", Url(port, "kept-ad.example")).status, 0);
  EXPECT_NE(core.Curl("socks5", Url(port, "fetched-ad.example")).status, 0);
  ProgramResult connect = core.Curl("connect", Url(port, "fetched-ad.example"));
  EXPECT_NE(connect.output.find("403"), std::string::npos) << connect.output;
  EXPECT_EQ(core.Curl("socks5", Url(port, "fine.localhost")).output, kPage);
  // The delay test verifies HTTPS the same way, with the test CA trusted.
  auto delay = core.Controller("GET", "/proxies/DIRECT/delay?timeout=3000&url=https%3A%2F%2F127.0.0.1%3A" +
                                          std::to_string(https_port) + "%2Fads.txt");
  ASSERT_TRUE(delay);
  EXPECT_EQ(delay->status, 200) << delay->body << core.log();
  unsetenv("PELLORA_TESTNET_CA");
}

TEST_F(CoreE2ETest, ProcessNameRoutesANamedProgramApart) {
  TempDir bin;
  const std::string named = bin.path() + "/pellora-named-client";
  std::filesystem::copy_file("/usr/bin/curl", named);
  json::Value config = BaseConfig(0, 0);
  config["find-process-mode"] = "strict";
  config["rules"] = {"PROCESS-NAME,pellora-named-client,REJECT", "MATCH,DIRECT"};
  CoreProcess core(config);
  ASSERT_TRUE(core.ready()) << core.log();
  const std::string url = Url(destinations_.tcp_port());
  EXPECT_NE(core.Curl("socks5", url, named).status, 0);
  EXPECT_EQ(core.Curl("socks5", url).output, kPage);

  config["find-process-mode"] = "off";  // the rule is then never met
  CoreProcess off(config);
  ASSERT_TRUE(off.ready()) << off.log();
  EXPECT_EQ(off.Curl("socks5", url, named).output, kPage);
}

TEST_F(CoreE2ETest, HostileClientsAreDroppedWithoutHarmingOthers) {
  CoreProcess core(BaseConfig(0, 0));
  ASSERT_TRUE(core.ready()) << core.log();
  RawClient good(core.mixed_port());
  ASSERT_EQ(good.Socks5Connect("127.0.0.1", destinations_.tcp_port()), 0);

  RawClient garbage(core.mixed_port());
  garbage.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
  EXPECT_TRUE(garbage.ClosedByPeer());

  RawClient long_line(core.mixed_port());
  long_line.Send("GET http://127.0.0.1/" + std::string(1 << 20, 'a'));  // may be cut off midway
  EXPECT_TRUE(long_line.ClosedByPeer());

  RawClient greeting(core.mixed_port());
  std::string methods = std::string("\x05\xff", 2) + std::string(255, '\x80');
  ASSERT_TRUE(greeting.Send(methods));
  EXPECT_EQ(greeting.Receive(2), std::string("\x05\xff", 2));
  EXPECT_TRUE(greeting.ClosedByPeer());

  RawClient silent(core.mixed_port());  // says nothing: the handshake deadline ends it
  EXPECT_TRUE(silent.ClosedByPeer(15));

  ASSERT_TRUE(good.Send("still here"));
  EXPECT_EQ(good.Receive(10), "still here");
  EXPECT_EQ(core.Curl("connect", Url(destinations_.tcp_port())).output, kPage);
}

// Clients that never finish their handshake hold a head buffer each; past
// the core's limit of clients in handshake, the oldest are dropped at once
// (not after the 10 s deadline) and new clients are still served.
TEST_F(CoreE2ETest, AFloodOfUnfinishedHandshakesDropsTheOldest) {
  CoreProcess core(LoopbackOnlyConfig());
  ASSERT_TRUE(core.ready()) << core.log();
  constexpr int kSlots = 512, kExtra = 88;
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < kSlots + kExtra; ++i) {
    flood.push_back(std::make_unique<RawClient>(core.mixed_port()));
    ASSERT_TRUE(flood.back()->Send("GET http://127.0.0.1/ HTTP/1.1\r\nX-Pad: ")) << i;
  }
  auto closed = [&flood] {
    return std::count_if(flood.begin(), flood.end(), [](const auto& c) { return c->ClosedNow(); });
  };
  for (int i = 0; i < 50 && closed() < kExtra; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(closed(), kExtra);

  RawClient live(core.mixed_port());
  ASSERT_EQ(live.Socks5Connect("127.0.0.1", destinations_.tcp_port()), 0);
  ASSERT_TRUE(live.Send("served"));
  EXPECT_EQ(live.Receive(6), "served");
}

// A client's name is written to the log; control characters in it must
// neither forge a line nor reach the reader's terminal.
TEST_F(CoreE2ETest, ClientNamesCannotForgeLogLines) {
  CoreProcess core(LoopbackOnlyConfig());
  ASSERT_TRUE(core.ready()) << core.log();
  const std::string forged = "2026-01-01T00:00:00Z error forged";
  RawClient client(core.mixed_port());
  EXPECT_EQ(client.Socks5Connect("evil.test\r\n" + forged + "\x1b[2J", 80), 2);  // rejected by MATCH,REJECT

  const std::string log = core.log();
  EXPECT_NE(log.find("evil.test\\x0d\\x0a" + forged + "\\x1b[2J"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
}

TEST_F(CoreE2ETest, FakeIpAnswersRouteByName) {
  uint16_t dns_port = FreePort(true);
  json::Value config = BaseConfig(0, 0);
  config["dns"]["listen"] = "127.0.0.1:" + std::to_string(dns_port);
  config["rules"] = {"DOMAIN-SUFFIX,localhost,DIRECT", "MATCH,REJECT"};
  CoreProcess core(config);
  ASSERT_TRUE(core.ready()) << core.log();

  auto ask = [dns_port](const std::string& name) {
    std::string reply = ExchangeDatagram(dns_port, *wire::BuildQuery(0x4242, name, wire::kTypeA));
    return reply.empty() ? std::nullopt : wire::ParseAnswer(reply, 0x4242);
  };
  auto answer = ask("site.localhost");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->addresses.size(), 1u);
  const std::string fake = answer->addresses[0];
  EXPECT_EQ(fake.rfind("198.18.", 0), 0u) << fake;
  EXPECT_EQ(ask("site.localhost")->addresses, answer->addresses);
  auto filtered = ask("printer.lan");  // answered for real (here: no nameserver, so no address)
  ASSERT_TRUE(filtered);
  EXPECT_TRUE(filtered->addresses.empty());

  RawClient client(core.mixed_port());
  ASSERT_EQ(client.Socks5Connect(fake, destinations_.tcp_port()), 0) << core.log();
  ASSERT_TRUE(client.Send("echo"));
  EXPECT_EQ(client.Receive(4), "echo");
  json::Value list = core.Connections();
  const json::Value* live = FindConnection(list, destinations_.tcp_port());
  ASSERT_NE(live, nullptr);
  EXPECT_EQ((*live)["metadata"]["host"], "site.localhost");
  EXPECT_EQ((*live)["rule"], "DomainSuffix");
}

// Datagrams pass only when the core finds this test program as their sender.
TEST_F(CoreE2ETest, Socks5UdpAssociateRelaysDatagramsRoutedByProcess) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename();
  json::Value config = BaseConfig(0, 0);
  config["find-process-mode"] = "strict";
  config["rules"] = {"PROCESS-NAME," + self + ",DIRECT", "MATCH,REJECT"};
  CoreProcess core(config);
  ASSERT_TRUE(core.ready()) << core.log();
  RawClient control(core.mixed_port());
  ASSERT_TRUE(control.Send(std::string("\x05\x01\x00", 3)));
  ASSERT_EQ(control.Receive(2), std::string("\x05\x00", 2));
  ASSERT_TRUE(control.Send(std::string("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10)));
  std::string reply = control.Receive(10);
  ASSERT_EQ(reply.size(), 10u);
  ASSERT_EQ(reply[1], 0);
  uint16_t relay_port = static_cast<uint16_t>((static_cast<uint8_t>(reply[8]) << 8) | static_cast<uint8_t>(reply[9]));

  uint16_t target = destinations_.udp_port(0);
  std::string datagram("\x00\x00\x00\x01\x7f\x00\x00\x01", 8);
  datagram.push_back(static_cast<char>(target >> 8));
  datagram.push_back(static_cast<char>(target & 0xff));
  datagram += "hello";
  std::string answer = ExchangeDatagram(relay_port, datagram);
  ASSERT_GT(answer.size(), 10u);
  EXPECT_EQ(answer.substr(10), std::to_string(target) + ":hello");
  json::Value list = core.Connections();
  const json::Value* flow = FindConnection(list, target);
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ((*flow)["metadata"]["network"], "udp");
  EXPECT_EQ((*flow)["metadata"]["process"], self);
  EXPECT_EQ((*flow)["rule"], "ProcessName");
  EXPECT_EQ((*flow)["upload"], 5);
}

TEST_F(CoreE2ETest, NamesResolveOverHttpsAndProxyServersOverPlainDns) {
  TempDir dir;
  TestCertificate certificate;
  ASSERT_TRUE(MakeTestCertificate(dir.path(), certificate));
  auto doh = StartDohServer(certificate.cert_file, certificate.key_file);
  auto udp = StartUdpDnsServer();
  uint16_t socks_port = FreePort();
  auto microsocks = ChildProcess::Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socks_port)},
                                        dir.path() + "/microsocks.log");
  ASSERT_TRUE(WaitForTcpPort(socks_port));
  setenv("PELLORA_TESTNET_CA", certificate.ca_file.c_str(), 1);
  json::Value config = BaseConfig(0, 0);
  config["dns"]["nameserver"] = {"https://127.0.0.1:" + std::to_string(doh->port()) + "/dns-query"};
  config["dns"]["proxy-server-nameserver"] = {"udp://127.0.0.1:" + std::to_string(udp->port())};
  config["proxies"] = {{{"name", "socks"}, {"type", "socks5"}, {"server", "socks-server.test"}, {"port", socks_port}}};
  config["proxy-groups"] = {{{"name", "PROXY"}, {"type", "select"}, {"proxies", {"socks"}}}};
  config["rules"] = {"DOMAIN,direct-name.test,DIRECT", "MATCH,PROXY"};
  CoreProcess core(config);
  unsetenv("PELLORA_TESTNET_CA");
  ASSERT_TRUE(core.ready()) << core.log();
  const uint16_t port = destinations_.tcp_port();

  // DIRECT resolves with the nameserver, over HTTPS dialled by the rules.
  EXPECT_EQ(core.Curl("socks5", Url(port, "direct-name.test")).output, kPage) << core.log();
  EXPECT_EQ(doh->names(), std::vector<std::string>{"direct-name.test"});
  // A proxied name is not resolved here; the proxy's own server name is,
  // with the proxy-server-nameserver.
  EXPECT_EQ(core.Curl("socks5", Url(port, "127.0.0.1")).output, kPage) << core.log();
  EXPECT_EQ(core.Curl("connect", Url(port, "localhost")).output, kPage) << core.log();
  EXPECT_EQ(udp->names(), std::vector<std::string>{"socks-server.test"});
  EXPECT_EQ(doh->names().size(), 1u);
}

TEST(CoreConfigTest, UnusableConfigurationsEndTheProcessWithAMessage) {
  TempDir home;
  struct Case {
    std::string name;
    std::function<void(json::Value&)> change;
    std::string expected;     // a word the message must hold
    std::string hidden = {};  // a secret the output must not repeat
  };
  uint16_t busy_port = 0;
  int busy = ListenLoopback(1, busy_port);
  const std::vector<Case> cases = {
      {"port zero", [](json::Value& c) { c["mixed-port"] = 0; }, "mixed-port"},
      // Refused while reading the configuration: no device is ever made.
      {"tun on with an unusable device name",
       [](json::Value& c) {
         c["tun"]["enable"] = true;
         c["tun"]["device"] = "no/such";
       },
       "tun"},
      {"unknown policy", [](json::Value& c) { c["rules"] = {"MATCH,nowhere"}; }, "policy"},
      {"bad rule", [](json::Value& c) { c["rules"] = {"GEOIP,CN,DIRECT"}; }, "rule"},
      {"port taken", [busy_port](json::Value& c) { c["mixed-port"] = busy_port; }, "mixed-port"},
      {"group that lists itself",
       [](json::Value& c) {
         c["proxy-groups"] =
             json::Value::array({{{"name", "PROXY"}, {"type", "select"}, {"proxies", {"DIRECT", "PROXY"}}}});
       },
       "cycle"},
      {"groups that list each other",
       [](json::Value& c) {
         c["proxy-groups"] =
             json::Value::array({{{"name", "PROXY"}, {"type", "select"}, {"proxies", {"DIRECT", "B"}}},
                                 {{"name", "B"}, {"type", "select"}, {"proxies", {"DIRECT", "PROXY"}}}});
       },
       "cycle"},
      {"provider outside home",
       [](json::Value& c) {
         c["rule-providers"] = {
             {"x", {{"type", "http"}, {"behavior", "domain"}, {"path", "../x.txt"}, {"url", "https://127.0.0.1:1/x"}}}};
       },
       "path"},
      {"nameserver with credentials",
       [](json::Value& c) { c["dns"]["nameserver"] = {"tls://resolver:hunter2@127.0.0.1:853"}; },
       "unsupported nameserver", "hunter2"},
  };
  for (const Case& c : cases) {
    json::Value config = BaseConfig(FreePort(), FreePort());
    c.change(config);
    WriteFile(home.path() + "/config.json", json::Write(config));
    ProgramResult r = RunProgram({PELLORA_CORE_BINARY, "-d", home.path(), "-f", home.path() + "/config.json"});
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.output;
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.name << ": " << r.output;
    if (!c.hidden.empty()) {
      EXPECT_EQ(r.output.find(c.hidden), std::string::npos) << c.name << ": " << r.output;
    }
  }
  close(busy);
  WriteFile(home.path() + "/config.json", "{not json");
  ProgramResult r = RunProgram({PELLORA_CORE_BINARY, "-d", home.path(), "-f", home.path() + "/config.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("config"), std::string::npos) << r.output;
  r = RunProgram({PELLORA_CORE_BINARY, "-d", home.path(), "-f", home.path() + "/missing.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("cannot read"), std::string::npos) << r.output;
}

// A Connection header that names the message's framing would, if honoured
// by dropping that field, smuggle a second request to the server or raw
// chunk framing to the client. Both are refused and nothing is passed on.
TEST_F(CoreE2ETest, ConnectionHeadersNamingTheFramingAreRefusedBothWays) {
  CoreProcess core(LoopbackOnlyConfig());
  ASSERT_TRUE(core.ready()) << core.log();
  KeepAliveServer server;
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  RawClient client(core.mixed_port());
  ASSERT_TRUE(client.Send("POST http://" + host + "/echo HTTP/1.1\r\nHost: " + host +
                          "\r\nConnection: content-length\r\nContent-Length: " + std::to_string(smuggled.size()) +
                          "\r\n\r\n" + smuggled));
  EXPECT_EQ(client.Receive(12), "HTTP/1.1 400");
  EXPECT_TRUE(client.ClosedByPeer());
  EXPECT_TRUE(server.heads().empty()) << server.heads().front();

  RawClient reader(core.mixed_port());
  ASSERT_TRUE(reader.Send("GET http://" + host + "/framing-in-connection HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
  EXPECT_EQ(reader.Receive(12), "HTTP/1.1 502");
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_TRUE(server.heads()[0].starts_with("GET /framing-in-connection HTTP/1.1\r\n")) << server.heads()[0];
}

TEST_F(CoreE2ETest, AbsoluteUriRequestsKeepTheConnectionAlive) {
  CoreProcess core(LoopbackOnlyConfig());
  ASSERT_TRUE(core.ready()) << core.log();
  KeepAliveServer server;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto curl = [&](std::vector<std::string> args) {
    std::string proxy = "http://127.0.0.1:" + std::to_string(core.mixed_port());
    std::vector<std::string> argv = {"curl", "-sS", "--max-time", "10", "--noproxy", "", "-x", proxy};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  };

  // Two requests in one curl run, the first with a chunked answer: one
  // client connection, one server connection.
  ProgramResult two = curl({"-v", base + "/chunked", base + "/second"});
  EXPECT_EQ(two.status, 0) << two.output;
  EXPECT_NE(two.output.find("hello world"), std::string::npos) << two.output;
  EXPECT_NE(two.output.find("page:/second"), std::string::npos) << two.output;
  EXPECT_NE(two.output.find("Re-using existing connection"), std::string::npos) << two.output;
  EXPECT_EQ(server.accepted(), 1);

  // A request body, then hop-by-hop fields that must stay with the proxy.
  const std::string body(100000, 'b');
  ProgramResult echo =
      curl({"--data-binary", body, "-H", "Connection: X-Secret", "-H", "X-Secret: 1", "-H", "Keep-Alive: timeout=5",
            "-H", "TE: trailers", "-H", "Trailer: X-Sum", "-H", "Upgrade: h2c", "-U", "user:pass", base + "/echo"});
  EXPECT_EQ(echo.status, 0);
  EXPECT_NE(echo.output.find(body), std::string::npos) << echo.output.substr(0, 2000);
  std::vector<std::string> heads = server.heads();
  ASSERT_EQ(heads.size(), 3u);
  std::string echoed = heads[2];
  std::transform(echoed.begin(), echoed.end(), echoed.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_TRUE(echoed.starts_with("post /echo http/1.1\r\n")) << echoed;
  EXPECT_NE(echoed.find("\r\ncontent-length: 100000\r\n"), std::string::npos) << echoed;
  for (const char* hop : {"connection:", "x-secret:", "keep-alive:", "te:", "trailer:", "upgrade:", "proxy-connection:",
                          "proxy-authorization:"}) {
    EXPECT_EQ(echoed.find(std::string("\r\n") + hop), std::string::npos) << hop << " in " << echoed;
  }

  // One client connection to two servers and back: a new server connection
  // for each change of target, each counted on its own; an answer without
  // length ends the client connection.
  KeepAliveServer other;
  RawClient client(core.mixed_port());
  auto get = [&](uint16_t port, const std::string& path) {
    std::string host = "127.0.0.1:" + std::to_string(port);
    return client.Send("GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  };
  ASSERT_TRUE(get(server.port(), "/a"));
  ASSERT_EQ(client.Receive(PageAnswer("/a").size()), PageAnswer("/a"));
  json::Value list = core.Connections();
  const json::Value* live = FindConnection(list, server.port());
  ASSERT_NE(live, nullptr) << list.dump();
  EXPECT_EQ((*live)["download"], PageAnswer("/a").size());
  EXPECT_EQ((*live)["upload"], server.heads().back().size());
  ASSERT_TRUE(get(other.port(), "/b"));
  ASSERT_EQ(client.Receive(PageAnswer("/b").size()), PageAnswer("/b"));
  ASSERT_TRUE(get(other.port(), "/c"));
  ASSERT_EQ(client.Receive(PageAnswer("/c").size()), PageAnswer("/c"));
  ASSERT_TRUE(get(server.port(), "/eof"));
  const std::string until_eof = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil-eof";
  EXPECT_EQ(client.Receive(until_eof.size()), until_eof);
  EXPECT_TRUE(client.ClosedByPeer());
  EXPECT_EQ(other.accepted(), 1);
  EXPECT_EQ(server.accepted(), 4);
}

}  // namespace
}  // namespace pellora::testing
