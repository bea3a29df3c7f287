// pellora-awg against our own device as the server (awg-tun-peer on a
// kernel TUN device), both with every AmneziaWG key, over a link between two
// network namespaces that tcpdump records. curl fetches a page through the
// tunnel; the capture then shows what the keys promise on the wire: the
// signature packets and the junk before the initiation, the padding and
// the message types of h1, h2 and h4, and never a plain WireGuard message.
// Both ends carry every AmneziaWG key; only the client initiates, so only
// its junk and signature packets show. Needs root.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/base64.h"
#include "base/hex.h"
#include "base/token.h"
#include "e2e/worker_process.h"
#include "support/namespace_lab.h"
#include "support/wireguard_keys.h"

namespace pellora::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = "through every key\n";
constexpr uint16_t kBridgePort = 1080;
const std::string kPassword(48, 'c');

std::string HexKey(const std::string& base64) { return HexEncode(Base64Decode(base64).value_or("")); }

struct Datagram {
  bool from_client;
  std::string payload;
};

uint32_t Read32(const std::string& bytes, std::size_t at, bool little_endian) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t byte = uint8_t(bytes.at(at + (little_endian ? 3 - i : i)));
    value = value << 8 | byte;
  }
  return value;
}

// The UDP payloads of an Ethernet capture between the two underlay
// addresses, in order.
std::vector<Datagram> ReadCapture(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Datagram> datagrams;
  if (bytes.size() < 24 || Read32(bytes, 0, true) != 0xa1b2c3d4 || Read32(bytes, 20, true) != 1) return datagrams;
  for (std::size_t at = 24; at + 16 <= bytes.size();) {
    const std::size_t length = Read32(bytes, at + 8, true);
    const std::string frame = bytes.substr(at + 16, length);
    at += 16 + length;
    if (frame.size() < 14 + 20 + 8 || frame.substr(12, 2) != std::string("\x08\x00", 2) || frame[14 + 9] != 17)
      continue;
    const std::size_t ip_header = (uint8_t(frame[14]) & 0x0f) * 4;
    const std::size_t udp = 14 + ip_header;
    const bool from_client = frame.substr(14 + 12, 4) == std::string("\xc0\x00\x02\x02", 4);
    datagrams.push_back({from_client, frame.substr(udp + 8)});
  }
  return datagrams;
}

// Whether `file` holds `text` within five seconds.
bool WaitForLine(const std::filesystem::path& file, const std::string& text) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(file);
    const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (seen.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The type field of a message behind `padding` bytes.
uint32_t TypeAfter(const Datagram& datagram, std::size_t padding) { return Read32(datagram.payload, padding, true); }

TEST(AwgObfuscationCapture, EveryKeyShowsOnTheWireAndTheTunnelCarriesTraffic) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and a TUN device";
  NamespaceLab lab;
  ASSERT_TRUE(lab.MakeNetwork());
  const WireguardKeys server = NewWireguardKeys();
  const WireguardKeys client = NewWireguardKeys();
  const auto dir = std::filesystem::temp_directory_path() / ("pawg-capture-" + Token());
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "index.html") << kPage;

  WorkerProcess peer({"ip", "netns", "exec", lab.ns_a(), AWG_TUN_PEER, "awg0"}, dir.string());
  ASSERT_TRUE(peer.Write("private_key=" + HexKey(server.private_key) + "\nlisten_port=51820\n" + kEveryAmneziaKey +
                         "public_key=" + HexKey(client.public_key) + "\nallowed_ip=10.77.0.2/32\n\n"));
  ASSERT_EQ(peer.ReadLine(10s), "ready") << peer.Errors();
  ASSERT_TRUE(RunCommand({"ip", "-n", lab.ns_a(), "addr", "add", std::string(kPeerTunnel) + "/24", "dev", "awg0"}));
  ASSERT_TRUE(RunCommand({"ip", "-n", lab.ns_a(), "link", "set", "awg0", "mtu", "1420", "up"}));
  auto web = ServeFolder(lab.ns_a(), kPeerTunnel, 80, dir);
  ASSERT_TRUE(web);

  const auto capture = dir / "link.pcap";
  auto tcpdump = ChildProcess::Start({"ip", "netns", "exec", lab.ns_a(), "tcpdump", "-n", "--immediate-mode", "-U",
                                      "-i", lab.link_a(), "-w", capture.string(), "udp"},
                                     (dir / "tcpdump.log").string());
  ASSERT_TRUE(WaitForLine(dir / "tcpdump.log", "listening on"));

  WorkerProcess worker({"ip", "netns", "exec", lab.ns_b(), PELLORA_AWG_WORKER}, dir.string());
  ASSERT_TRUE(
      worker.Write(LabRecordLine(client.private_key, server.public_key, kEveryAmneziaKey, kPassword, kBridgePort)));
  ASSERT_EQ(worker.ReadLine(10s), R"({"ready":true})") << worker.Errors();
  const std::string page =
      CommandOutput({"ip", "netns", "exec", lab.ns_b(), "curl", "-s", "--max-time", "20", "--socks5",
                     "pellora:" + kPassword + "@127.0.0.1:" + std::to_string(kBridgePort), "http://10.77.0.1/"});
  EXPECT_EQ(page, kPage);
  worker.CloseInput();
  EXPECT_EQ(worker.Wait(10s), 0);
  tcpdump->SignalAndWait(SIGINT, 5000ms);
  peer.CloseInput();
  EXPECT_EQ(peer.Wait(10s), 0) << peer.Errors();

  const std::vector<Datagram> seen = ReadCapture(capture);
  ASSERT_GE(seen.size(), 11u);
  // The client opens with i1..i5, then three junk datagrams, then its
  // initiation: 15 bytes of padding and a type from 100-199.
  const std::vector<std::size_t> signature_sizes = {7, 5, 6, 4, 5};
  for (std::size_t i = 0; i < signature_sizes.size(); ++i) {
    SCOPED_TRACE("signature packet " + std::to_string(i + 1));
    EXPECT_TRUE(seen[i].from_client);
    EXPECT_EQ(seen[i].payload.size(), signature_sizes[i]);
  }
  EXPECT_EQ(seen[0].payload.substr(0, 3), "\xc0\xff\xee");
  EXPECT_EQ(seen[1].payload.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(seen[2].payload.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
            std::string::npos);
  const int64_t sent_at = Read32(seen[3].payload, 0, false);
  EXPECT_LE(std::abs(sent_at - static_cast<int64_t>(time(nullptr))), 60);
  EXPECT_EQ(seen[4].payload[4], '\x01');
  for (std::size_t i = 5; i < 8; ++i) {
    EXPECT_TRUE(seen[i].from_client);
    EXPECT_GE(seen[i].payload.size(), 40u);
    EXPECT_LE(seen[i].payload.size(), 70u);
  }
  ASSERT_TRUE(seen[8].from_client);
  ASSERT_EQ(seen[8].payload.size(), 15u + 148);
  EXPECT_GE(TypeAfter(seen[8], 15), 100u);
  EXPECT_LE(TypeAfter(seen[8], 15), 199u);
  // The server's response: 56 bytes of padding and the type 200.
  ASSERT_FALSE(seen[9].from_client);
  ASSERT_EQ(seen[9].payload.size(), 56u + 92);
  EXPECT_EQ(TypeAfter(seen[9], 56), 200u);
  // Everything after is transport: 16 bytes of padding and a type of h4,
  // in both directions.
  std::size_t transport_each_way[2] = {0, 0};
  for (std::size_t i = 10; i < seen.size(); ++i) {
    SCOPED_TRACE("datagram " + std::to_string(i));
    ASSERT_GE(seen[i].payload.size(), 16u + 32);
    EXPECT_GE(TypeAfter(seen[i], 16), 400u);
    ++transport_each_way[seen[i].from_client];
  }
  EXPECT_GT(transport_each_way[0], 0u);
  EXPECT_GT(transport_each_way[1], 0u);
  web.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pellora::testing
