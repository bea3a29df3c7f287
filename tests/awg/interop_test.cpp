// Our device against the real thing: wireguard-go with a kernel TUN in one
// network namespace, our device's socket in another, a veth pair between
// them. No obfuscation keys, which makes AmneziaWG speak plain WireGuard.
//
//   ns A: veth 192.0.2.1/24, wireguard-go on a TUN 10.77.0.1/24, UDP echo on 10.77.0.1:7
//   ns B: veth 192.0.2.2/24, our device (tunnel address 10.77.0.2)
//
// The peer's kernel answers our ICMP echo request and the echo server our
// UDP datagram. Needs root; everything the test makes is removed on every
// way out.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "awg/device.h"
#include "awg/udp_bind.h"
#include "base/base64.h"
#include "hex_bytes.h"
#include "proxycore/outbound/support/child_process.h"
#include "recording_sink.h"
#include "test_packets.h"

extern char** environ;

namespace pellora::awg {
namespace {

using namespace std::chrono_literals;

const Ipv4 kPeerTunnel = {10, 77, 0, 1};
const Ipv4 kOurTunnel = {10, 77, 0, 2};
constexpr uint16_t kEchoPort = 7;

// Runs a command and waits at most 10 s for it; true when it exited with 0.
bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string KeyBase64(const Key& key) { return Base64Encode(std::string(key.begin(), key.end())); }

// The calling thread's network namespace for the object's lifetime.
class EnterNamespace {
 public:
  explicit EnterNamespace(const std::string& name) : original_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
  }
  ~EnterNamespace() {
    if (entered_) setns(original_, CLONE_NEWNET);
    close(original_);
  }
  bool entered() const { return entered_; }

 private:
  int original_;
  bool entered_ = false;
};

// A UDP echo server on a thread of its own inside namespace `ns`.
class UdpEcho {
 public:
  UdpEcho(const std::string& ns, Ipv4 address, uint16_t port) {
    std::atomic<int> state{0};  // 1 listening, -1 failed
    thread_ = std::thread([&, ns, address, port] {
      EnterNamespace inside(ns);
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(port);
      std::memcpy(&local.sin_addr, address.data(), 4);
      timeval tick{0, 100000};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
      if (!inside.entered() || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        state = -1;
        close(fd);
        return;
      }
      state = 1;
      char buffer[2048];
      while (!stop_) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n > 0) sendto(fd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), from_size);
      }
      close(fd);
    });
    for (int i = 0; i < 500 && state == 0; ++i) std::this_thread::sleep_for(10ms);
    listening_ = state == 1;
  }
  ~UdpEcho() {
    stop_ = true;
    thread_.join();
  }
  bool listening() const { return listening_; }

 private:
  std::atomic<bool> stop_{false};
  bool listening_ = false;
  std::thread thread_;
};

// Two namespaces joined by a veth pair, and wireguard-go in the first;
// removed in reverse order when the lab goes.
class NamespaceLab {
 public:
  NamespaceLab()
      : tag_(std::to_string(getpid())),
        ns_a_("pawg-a-" + tag_),
        ns_b_("pawg-b-" + tag_),
        interface_("pwg" + tag_),
        key_file_(std::filesystem::temp_directory_path() / ("pawg-key-" + tag_)) {}

  ~NamespaceLab() {
    if (wireguard_go_) wireguard_go_->SignalAndWait(SIGTERM, 2000ms);
    wireguard_go_.reset();
    std::filesystem::remove("/var/run/wireguard/" + interface_ + ".sock");
    std::filesystem::remove(key_file_);
    std::filesystem::remove(key_file_.string() + ".log");
    Run({"ip", "netns", "del", ns_a_});
    Run({"ip", "netns", "del", ns_b_});
  }

  bool MakeNetwork() {
    return Run({"ip", "netns", "add", ns_a_}) && Run({"ip", "netns", "add", ns_b_}) &&
           Run({"ip", "link", "add", "pva" + tag_, "netns", ns_a_, "type", "veth", "peer", "name", "pvb" + tag_,
                "netns", ns_b_}) &&
           Run({"ip", "-n", ns_a_, "addr", "add", "192.0.2.1/24", "dev", "pva" + tag_}) &&
           Run({"ip", "-n", ns_b_, "addr", "add", "192.0.2.2/24", "dev", "pvb" + tag_}) &&
           Run({"ip", "-n", ns_a_, "link", "set", "pva" + tag_, "up"}) &&
           Run({"ip", "-n", ns_b_, "link", "set", "pvb" + tag_, "up"}) &&
           Run({"ip", "-n", ns_a_, "link", "set", "lo", "up"}) && Run({"ip", "-n", ns_b_, "link", "set", "lo", "up"});
  }

  // wireguard-go on its TUN at 10.77.0.1/24, listening on 192.0.2.1:51820,
  // with our device as its one peer at 10.77.0.2.
  bool StartWireguardGo(const Key& private_key, const Key& our_public_key) {
    wireguard_go_ = testing::ChildProcess::Start({"ip", "netns", "exec", ns_a_, "wireguard-go", "-f", interface_},
                                                 key_file_.string() + ".log");
    const std::string socket = "/var/run/wireguard/" + interface_ + ".sock";
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
    std::ofstream(key_file_) << KeyBase64(private_key) << "\n";
    return wireguard_go_ && std::filesystem::exists(socket) &&
           Run({"ip", "netns", "exec", ns_a_, "wg", "set", interface_, "private-key", key_file_.string(), "listen-port",
                "51820", "peer", KeyBase64(our_public_key), "allowed-ips", "10.77.0.2/32"}) &&
           Run({"ip", "-n", ns_a_, "addr", "add", "10.77.0.1/24", "dev", interface_}) &&
           Run({"ip", "-n", ns_a_, "link", "set", interface_, "up"});
  }

  // wireguard-go learns our endpoint and sends a keepalive every second,
  // which makes it start the handshake.
  bool PeerInitiates(const Key& our_public_key) {
    return Run({"ip", "netns", "exec", ns_a_, "wg", "set", interface_, "peer", KeyBase64(our_public_key), "endpoint",
                "192.0.2.2:51821", "persistent-keepalive", "1"});
  }

  const std::string& ns_a() const { return ns_a_; }
  const std::string& ns_b() const { return ns_b_; }

 private:
  std::string tag_, ns_a_, ns_b_, interface_;
  std::filesystem::path key_file_;
  std::unique_ptr<testing::ChildProcess> wireguard_go_;
};

uint16_t Be16(const std::vector<uint8_t>& bytes, std::size_t at) {
  return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Pings the peer's kernel and the echo server through a tunnel that our
// device or wireguard-go started.
void PingAndEcho(bool peer_initiates) {
  NamespaceLab lab;
  ASSERT_TRUE(lab.MakeNetwork());
  const Key peer_private = GeneratePrivateKey();
  const Key our_private = GeneratePrivateKey();
  ASSERT_TRUE(lab.StartWireguardGo(peer_private, PublicKey(our_private)));
  UdpEcho echo(lab.ns_a(), kPeerTunnel, kEchoPort);
  ASSERT_TRUE(echo.listening());

  // Our socket is made in namespace B, so the whole device lives there.
  EnterNamespace in_b(lab.ns_b());
  ASSERT_TRUE(in_b.entered());
  asio::io_context io;
  RecordingSink sink;
  auto device = std::make_unique<Device>(io.get_executor(), std::make_unique<UdpBind>(io.get_executor()), sink);
  ASSERT_TRUE(device->IpcSet("private_key=" + Hex(our_private) + "\nlisten_port=51821\npublic_key=" +
                             Hex(PublicKey(peer_private)) + "\nendpoint=192.0.2.1:51820\nallowed_ip=10.77.0.0/24\n"));
  ASSERT_TRUE(device->Up());
  auto run_until = [&](const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < give_up) io.run_for(5ms);
    return done();
  };
  auto received = [&](const std::function<bool(const Ipv4View&)>& wanted) {
    return run_until([&] {
      return std::any_of(sink.packets.begin(), sink.packets.end(), [&](const std::vector<uint8_t>& packet) {
        auto ip = ReadIpv4(packet);
        return ip && ip->source == kPeerTunnel && wanted(*ip);
      });
    });
  };
  if (peer_initiates) {
    ASSERT_TRUE(lab.PeerInitiates(PublicKey(our_private)));
    // Our device answers as responder; the peer's keepalive confirms the session.
    ASSERT_TRUE(run_until([&] { return device->Peers().at(0).can_send; })) << "no handshake from wireguard-go";
  }

  device->SendPacket(IcmpEcho(kOurTunnel, kPeerTunnel, 0x4242, 1, "pellora ping"));
  EXPECT_TRUE(received([](const Ipv4View& ip) {
    return ip.protocol == 1 && ip.payload.size() == 8 + 12 && ip.payload[0] == 0 && Be16(ip.payload, 4) == 0x4242 &&
           Be16(ip.payload, 6) == 1 && std::string(ip.payload.begin() + 8, ip.payload.end()) == "pellora ping";
  })) << "no echo reply from the peer's kernel";

  device->SendPacket(UdpPacket(kOurTunnel, kPeerTunnel, 40000, kEchoPort, "pellora datagram"));
  EXPECT_TRUE(received([](const Ipv4View& ip) {
    return ip.protocol == 17 && Be16(ip.payload, 0) == kEchoPort && Be16(ip.payload, 2) == 40000 &&
           std::string(ip.payload.begin() + 8, ip.payload.end()) == "pellora datagram";
  })) << "no answer from the echo server";

  EXPECT_EQ(device->Peers().at(0).sessions, 1u);
  device.reset();
  io.run_for(20ms);
}

TEST(Interop, OurDeviceStartsTheHandshake) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and a TUN device";
  PingAndEcho(false);
}

TEST(Interop, WireguardGoStartsTheHandshake) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and a TUN device";
  PingAndEcho(true);
}

}  // namespace
}  // namespace pellora::awg
