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
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <thread>

#include "awg/device.h"
#include "awg/udp_bind.h"
#include "base/base64.h"
#include "hex_bytes.h"
#include "recording_sink.h"
#include "support/ip_packets.h"
#include "support/namespace_lab.h"

namespace pellora::awg {
namespace {

using namespace std::chrono_literals;
using pellora::testing::IcmpEcho;
using pellora::testing::Ipv4;
using pellora::testing::Ipv4View;
using pellora::testing::ReadIpv4;
using pellora::testing::UdpPacket;

const Ipv4 kPeerTunnel = {10, 77, 0, 1};
const Ipv4 kOurTunnel = {10, 77, 0, 2};
constexpr uint16_t kEchoPort = 7;

std::string KeyBase64(const Key& key) { return Base64Encode(std::string(key.begin(), key.end())); }

uint16_t Be16(const std::vector<uint8_t>& bytes, std::size_t at) {
  return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Pings the peer's kernel and the echo server through a tunnel that our
// device or wireguard-go started.
void PingAndEcho(bool peer_initiates) {
  testing::NamespaceLab lab;
  ASSERT_TRUE(lab.MakeNetwork());
  const Key peer_private = GeneratePrivateKey();
  const Key our_private = GeneratePrivateKey();
  ASSERT_TRUE(lab.StartWireguardGo(KeyBase64(peer_private), KeyBase64(PublicKey(our_private)), "10.77.0.2/32"));
  testing::UdpService echo(lab.ns_a(), testing::kPeerTunnel, kEchoPort, [](const std::string& d) { return d; });
  ASSERT_TRUE(echo.listening());

  // Our socket is made in namespace B, so the whole device lives there.
  testing::EnterNamespace in_b(lab.ns_b());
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
    ASSERT_TRUE(lab.PeerInitiates(KeyBase64(PublicKey(our_private)), "192.0.2.2:51821"));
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
