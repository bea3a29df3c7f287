// pellora-awg end to end through a real WireGuard peer: wireguard-go in
// namespace A with a web server, a DNS server and a UDP echo behind it on
// its tunnel address; the worker in namespace B. curl through the worker's
// SOCKS5 port fetches the page by name and by address, a datagram comes
// back through UDP ASSOCIATE, and closing standard input ends the worker.
// (AmneziaWG without obfuscation keys speaks plain WireGuard.) Needs root.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/token.h"
#include "e2e/worker_process.h"
#include "proxycore/outbound/support/child_process.h"
#include "proxycore/outbound/support/raw_client.h"
#include "support/namespace_lab.h"
#include "support/wireguard_keys.h"
#include "wire/dns_message.h"

namespace pellora::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = "pellora tunnel page\n";
constexpr uint16_t kBridgePort = 1080;
const std::string kPassword(48, 'b');

// "web.test" is the peer's tunnel address; every other name is unknown.
std::string AnswerDns(const std::string& query) {
  auto question = wire::ParseQuestion(query);
  if (!question) return "";
  std::vector<std::string> addresses;
  if (question->name == "web.test" && question->type == wire::kTypeA)
    addresses.push_back(std::string("\x0a\x4d\x00\x01", 4));
  return wire::BuildResponse(query, *question, addresses, 60, addresses.empty() ? 3 : 0);
}

std::string Curl(const std::string& ns, const std::string& how, const std::string& url) {
  return CommandOutput({"ip", "netns", "exec", ns, "curl", "-s", "--max-time", "20", how,
                        "pellora:" + kPassword + "@127.0.0.1:" + std::to_string(kBridgePort), url});
}

// SOCKS5 login and UDP ASSOCIATE over `control`; the bridge's UDP port, or 0.
uint16_t Associate(RawClient& control) {
  const std::string login = std::string("\x05\x01\x02\x01\x07", 5) + "pellora" + "\x30" + kPassword;
  control.Send(login + std::string("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10));
  const std::string reply = control.Receive(4 + 10);
  if (reply.size() != 14 || reply.substr(4, 2) != std::string("\x05\x00", 2)) return 0;
  return static_cast<uint16_t>((uint8_t(reply[12]) << 8) | uint8_t(reply[13]));
}

TEST(AwgWorkerTunnel, ServesTheTunnelOverSocks5) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and a TUN device";
  NamespaceLab lab;
  ASSERT_TRUE(lab.MakeNetwork());
  const WireguardKeys peer = NewWireguardKeys();
  const WireguardKeys ours = NewWireguardKeys();
  ASSERT_TRUE(lab.StartWireguardGo(peer.private_key, ours.public_key, "10.77.0.2/32"));

  const auto web_root = std::filesystem::temp_directory_path() / ("pawg-web-" + Token());
  std::filesystem::create_directories(web_root);
  std::ofstream(web_root / "index.html") << kPage;
  auto web = ServeFolder(lab.ns_a(), kPeerTunnel, 80, web_root);
  ASSERT_TRUE(web);
  UdpService dns(lab.ns_a(), kPeerTunnel, 53, AnswerDns);
  UdpService echo(lab.ns_a(), kPeerTunnel, 7, [](const std::string& d) { return "echo " + d; });
  ASSERT_TRUE(dns.listening() && echo.listening());

  WorkerProcess worker({"ip", "netns", "exec", lab.ns_b(), PELLORA_AWG_WORKER}, web_root.string());
  ASSERT_TRUE(worker.Write(LabRecordLine(ours.private_key, peer.public_key, "", kPassword, kBridgePort)));
  ASSERT_EQ(worker.ReadLine(10s), R"({"ready":true})") << worker.Errors();

  EXPECT_EQ(Curl(lab.ns_b(), "--socks5-hostname", "http://web.test/"), kPage);
  EXPECT_EQ(Curl(lab.ns_b(), "--socks5", std::string("http://") + kPeerTunnel + "/"), kPage);
  EXPECT_EQ(Curl(lab.ns_b(), "--socks5-hostname", "http://nowhere.test/"), "");

  {
    EnterNamespace in_b(lab.ns_b());
    ASSERT_TRUE(in_b.entered());
    RawClient control(kBridgePort);
    const uint16_t bridge_udp = Associate(control);
    ASSERT_NE(bridge_udp, 0);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in to{AF_INET, htons(bridge_udp), {htonl(INADDR_LOOPBACK)}, {}};
    const std::string header("\x00\x00\x00\x01\x0a\x4d\x00\x01\x00\x07", 10);
    const std::string datagram = header + "through the tunnel";
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    char buffer[2048];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), header + "echo through the tunnel");
    close(fd);
  }

  worker.CloseInput();
  EXPECT_EQ(worker.Wait(10s), 0);
  EXPECT_EQ(worker.Errors(), "");
  web.reset();
  std::filesystem::remove_all(web_root);
}

}  // namespace
}  // namespace pellora::testing
