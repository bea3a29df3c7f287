// Two devices over the in-memory network, with a clock the test moves:
//
//   A 192.0.2.1:51820 (tunnel 10.77.0.1) ---- B 192.0.2.2:51821 (tunnel 10.77.0.2)
//
// A knows B's endpoint and starts handshakes; B, like a server, learns A's
// endpoint from A's first authenticated datagram.

#include "awg/device.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>

#include "awg/messages.h"
#include "awg/obfuscation.h"
#include "awg/uapi.h"
#include "hex_bytes.h"
#include "recording_sink.h"
#include "support/fake_clock.h"
#include "support/ip_packets.h"
#include "support/memory_bind.h"
#include "support/wireguard_keys.h"

namespace pellora::awg {
namespace {

using namespace std::chrono_literals;
using pellora::testing::FakeClock;
using pellora::testing::Ipv4;
using pellora::testing::kEveryAmneziaKey;
using pellora::testing::MemoryNetwork;
using pellora::testing::ReadIpv4;
using pellora::testing::UdpPacket;

const Ipv4 kTunnelA = {10, 77, 0, 1};
const Ipv4 kTunnelB = {10, 77, 0, 2};
const Endpoint kEndpointA(asio::ip::make_address("192.0.2.1"), 51820);
const Endpoint kEndpointB(asio::ip::make_address("192.0.2.2"), 51821);

struct Datagram {
  Endpoint from;
  std::vector<uint8_t> bytes;
};

DeviceOptions FakeClockOptions() {
  DeviceOptions options;
  options.now = [] { return std::chrono::steady_clock::time_point(FakeClock::now().time_since_epoch()); };
  options.longest_sleep = 1ms;
  return options;
}

struct Node {
  Key private_key = GeneratePrivateKey();
  RecordingSink sink;
  std::unique_ptr<Device> device;

  std::string PublicHex() const { return Hex(PublicKey(private_key)); }
  PeerStatus Peer() const { return device->Peers().at(0); }
};

struct Rig {
  // `a_device` and `b_device` are appended to each device's own lines.
  Rig(const std::string& a_device, const std::string& b_device, DeviceOptions b_options = FakeClockOptions()) {
    network.filter = [this](const Endpoint& from, const Endpoint&, std::span<const uint8_t> bytes) {
      wire.push_back({from, {bytes.begin(), bytes.end()}});
      return !drop || !drop(from, bytes);
    };
    a.device = std::make_unique<Device>(io.get_executor(), network.NewBind(io.get_executor(), kEndpointA.address()),
                                        a.sink, FakeClockOptions());
    b.device = std::make_unique<Device>(io.get_executor(), network.NewBind(io.get_executor(), kEndpointB.address()),
                                        b.sink, b_options);
    EXPECT_TRUE(a.device->IpcSet("private_key=" + Hex(a.private_key) + "\nlisten_port=51820\n" + a_device +
                                 "public_key=" + b.PublicHex() +
                                 "\nendpoint=192.0.2.2:51821\nallowed_ip=10.77.0.2/32\n"));
    EXPECT_TRUE(b.device->IpcSet("private_key=" + Hex(b.private_key) + "\nlisten_port=51821\n" + b_device +
                                 "public_key=" + a.PublicHex() + "\nallowed_ip=10.77.0.1/32\n"));
    EXPECT_TRUE(a.device->Up());
    EXPECT_TRUE(b.device->Up());
  }
  ~Rig() {
    a.device.reset();
    b.device.reset();
    io.run_for(20ms);  // lets the loops see the close and end
  }

  // Runs the loop until `done` holds; false when it does not within 5 s.
  bool RunUntil(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < give_up) io.run_for(1ms);
    return done();
  }
  // Lets every handler that is ready run, and timers see the clock.
  void Settle() {
    for (int i = 0; i < 30; ++i) io.run_for(1ms);
  }
  void Advance(std::chrono::steady_clock::duration by) {
    FakeClock::Advance(by);
    Settle();
  }
  void SendAToB(std::string_view text) { a.device->SendPacket(UdpPacket(kTunnelA, kTunnelB, 1000, 2000, text)); }
  void SendBToA(std::string_view text) { b.device->SendPacket(UdpPacket(kTunnelB, kTunnelA, 2000, 1000, text)); }
  bool Delivered(const Node& to, std::size_t count) {
    return RunUntil([&] { return to.sink.packets.size() >= count; });
  }
  std::size_t Count(const Endpoint& from, const std::function<bool(const std::vector<uint8_t>&)>& match) const {
    return std::count_if(wire.begin(), wire.end(), [&](const Datagram& d) { return d.from == from && match(d.bytes); });
  }

  MemoryNetwork network;
  asio::io_context io;
  Node a, b;
  std::vector<Datagram> wire;
  // Loses a datagram when it returns true.
  std::function<bool(const Endpoint& from, std::span<const uint8_t>)> drop;
};

bool IsPlainInitiation(std::span<const uint8_t> bytes) {
  return bytes.size() == InitiationLayout::kSize && ReadLe32(bytes, 0) == 1;
}

// True for an initiation framed with the obfuscation that `keys` set.
std::function<bool(std::span<const uint8_t>)> IsInitiation(const std::string& keys) {
  const Obfuscation settings = ApplyUapiSet(keys, {})->obfuscation;
  return [settings](std::span<const uint8_t> bytes) {
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    auto unframed = Unframe(settings, copy);
    return unframed && unframed->kind == MessageKind::kInitiation;
  };
}

// The protocol runs the same with every AmneziaWG key set.
const std::string kBothWays[] = {"", kEveryAmneziaKey};

TEST(Devices, HandshakeAndDataBothWaysWithAndWithoutObfuscation) {
  for (const std::string& keys : {std::string(), kEveryAmneziaKey}) {
    SCOPED_TRACE(keys.empty() ? "plain" : "every key");
    Rig rig(keys, keys);
    auto to_b = UdpPacket(kTunnelA, kTunnelB, 1000, 2000, "hello b");
    rig.a.device->SendPacket(to_b);
    ASSERT_TRUE(rig.Delivered(rig.b, 1));
    EXPECT_EQ(rig.b.sink.packets[0], to_b);
    rig.SendBToA("hello a");
    ASSERT_TRUE(rig.Delivered(rig.a, 1));
    EXPECT_EQ(ReadIpv4(rig.a.sink.packets[0])->source, kTunnelB);
    EXPECT_EQ(rig.a.Peer().sessions, 1u);
    EXPECT_TRUE(rig.a.Peer().can_send);
    EXPECT_TRUE(rig.b.Peer().can_send);
    EXPECT_EQ(rig.b.Peer().endpoint, kEndpointA);

    // What the wire showed. The 35-byte packet went padded to 48 bytes.
    const std::size_t s4 = keys.empty() ? 0 : 16;
    EXPECT_EQ(rig.Count(kEndpointA, [&](const auto& d) { return d.size() == s4 + 32 + 48; }), 1u);
    const auto& first = rig.wire;
    ASSERT_GE(first.size(), 4u);
    if (keys.empty()) {
      EXPECT_TRUE(IsPlainInitiation(first[0].bytes));
      continue;
    }
    // Signature packets i1..i5, then three junk datagrams, then the initiation.
    ASSERT_GE(first.size(), 9u);
    EXPECT_EQ(Hex(first[0].bytes).substr(0, 6), "c0ffee");
    EXPECT_EQ(first[0].bytes.size(), 7u);
    EXPECT_EQ(first[1].bytes.size(), 5u);
    EXPECT_EQ(first[2].bytes.size(), 6u);
    EXPECT_EQ(first[3].bytes.size(), 4u);
    EXPECT_EQ(Hex(first[4].bytes), "0000000401");  // <c> numbers signature packets from 0
    for (int i = 5; i < 8; ++i) {
      EXPECT_GE(first[i].bytes.size(), 40u);
      EXPECT_LE(first[i].bytes.size(), 70u);
    }
    EXPECT_EQ(first[8].bytes.size(), 15u + InitiationLayout::kSize);
    const uint32_t h1 = ReadLe32(first[8].bytes, 15);
    EXPECT_TRUE(h1 >= 100 && h1 <= 199) << h1;
    for (const Datagram& d : rig.wire) EXPECT_FALSE(d.bytes.size() >= 4 && ReadLe32(d.bytes, 0) <= 4) << Hex(d.bytes);
  }
}

void RenewsTheSession(const std::string& keys) {
  Rig rig(keys, keys);
  rig.SendAToB("one");
  ASSERT_TRUE(rig.Delivered(rig.b, 1));
  rig.SendBToA("two");
  ASSERT_TRUE(rig.Delivered(rig.a, 1));
  rig.Advance(11s);  // A answers B's data with a keepalive; then all is quiet
  rig.Advance(110s);
  ASSERT_EQ(rig.a.Peer().sessions, 1u);

  // Past rekey after time, A's next packet still goes on the old session
  // and starts a new one.
  rig.SendAToB("three");
  ASSERT_TRUE(rig.Delivered(rig.b, 2));
  ASSERT_TRUE(rig.RunUntil([&] { return rig.a.Peer().sessions == 2 && rig.b.Peer().sessions == 2; }));
  rig.SendBToA("four");
  ASSERT_TRUE(rig.Delivered(rig.a, 2));

  // Past reject after time nothing is sent on it: the packet waits for a
  // new handshake.
  rig.Advance(11s);
  rig.Advance(170s);
  EXPECT_FALSE(rig.a.Peer().can_send);
  rig.SendAToB("five");
  ASSERT_TRUE(rig.Delivered(rig.b, 3));
  EXPECT_EQ(rig.a.Peer().sessions, 3u);
}

TEST(Devices, RenewsTheSessionAfterTheTimeLimitAndAfterExpiry) {
  for (const std::string& keys : kBothWays) {
    SCOPED_TRACE(keys);
    RenewsTheSession(keys);
  }
}

TEST(Devices, LostInitiationIsRetriedAfterTheRekeyTimeout) {
  for (const std::string& keys : kBothWays) {
    SCOPED_TRACE(keys);
    Rig rig(keys, keys);
    auto initiation = IsInitiation(keys);
    int lost = 0;
    rig.drop = [&](const Endpoint&, std::span<const uint8_t> bytes) { return initiation(bytes) && lost++ == 0; };
    rig.SendAToB("waits");
    rig.Settle();
    EXPECT_TRUE(rig.b.sink.packets.empty());
    rig.Advance(5s + 334ms);
    ASSERT_TRUE(rig.Delivered(rig.b, 1));
    EXPECT_EQ(ReadIpv4(rig.b.sink.packets[0])->payload.size(), 8u + 5);
    EXPECT_EQ(rig.Count(kEndpointA, [&](const auto& d) { return initiation(d); }), 2u);
  }
}

void GivesUpAndStartsAfresh(const std::string& keys) {
  Rig rig(keys + "max_handshake_attempts=2\n", keys);
  auto initiation = IsInitiation(keys);
  rig.drop = [&](const Endpoint&, std::span<const uint8_t> bytes) { return initiation(bytes); };
  rig.SendAToB("lost");
  for (int i = 0; i < 5; ++i) rig.Advance(6s);
  EXPECT_EQ(rig.Count(kEndpointA, [&](const auto& d) { return initiation(d); }), 3u);

  rig.drop = nullptr;
  rig.SendAToB("fresh");
  ASSERT_TRUE(rig.Delivered(rig.b, 1));
  rig.Settle();
  ASSERT_EQ(rig.b.sink.packets.size(), 1u);  // what waited was dropped on giving up
  EXPECT_EQ(ReadIpv4(rig.b.sink.packets[0])->payload.size(), 8u + 5);
}

TEST(Devices, GivesUpAfterTheLastAttemptAndStartsAfreshOnNewData) {
  for (const std::string& keys : kBothWays) {
    SCOPED_TRACE(keys);
    GivesUpAndStartsAfresh(keys);
  }
}

TEST(Devices, AnswersWithCookieRepliesUnderLoad) {
  auto under_load = FakeClockOptions();
  under_load.handshakes_per_second_before_cookies = 0;
  {
    Rig rig("", "", under_load);
    rig.SendAToB("after cookie");
    rig.Settle();
    EXPECT_TRUE(rig.b.sink.packets.empty());
    EXPECT_EQ(rig.Count(kEndpointB, [](const auto& d) { return d.size() == CookieReplyLayout::kSize; }), 1u);
    rig.Advance(5s + 334ms);  // the retry carries mac2
    ASSERT_TRUE(rig.Delivered(rig.b, 1));
  }
  {
    Rig rig("", "disable_cookies=true\n", under_load);
    rig.SendAToB("no cookie");
    ASSERT_TRUE(rig.Delivered(rig.b, 1));
    EXPECT_EQ(rig.Count(kEndpointB, [](const auto& d) { return d.size() == CookieReplyLayout::kSize; }), 0u);
  }
}

TEST(Devices, MismatchedObfuscationNeverCarriesData) {
  struct Case {
    std::string a;
    std::string b;
    bool b_under_load;
    bool delivered;
  };
  const Case cases[] = {
      {"h1=100\nh2=200\nh3=300\nh4=400\ns1=10\ns2=20\ns3=30\ns4=40\n",
       "h1=100\nh2=200\nh3=300\nh4=400\ns1=10\ns2=20\ns3=30\ns4=40\n", true, true},
      {"h1=100\n", "h1=101\n", false, false},
      {"h2=200\n", "h2=201\n", false, false},
      {"h3=300\n", "h3=301\n", true, false},
      {"h4=400\n", "h4=401\n", false, false},
      {"s1=10\n", "s1=11\n", false, false},
      {"s2=20\n", "s2=21\n", false, false},
      {"s3=30\n", "s3=31\n", true, false},
      {"s4=40\n", "s4=41\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " against " + c.b);
    auto options = FakeClockOptions();
    if (c.b_under_load) options.handshakes_per_second_before_cookies = 0;
    Rig rig(c.a, c.b, options);
    rig.SendAToB("through?");
    for (int i = 0; i < 3; ++i) rig.Advance(6s);
    rig.SendAToB("again?");
    rig.Settle();
    EXPECT_EQ(!rig.b.sink.packets.empty(), c.delivered);
    EXPECT_EQ(rig.b.Peer().can_send, c.delivered);
  }
}

TEST(Devices, RoutesOnlyWhatTheAllowedIpsHold) {
  Rig rig("", "");
  rig.SendAToB("open the session");
  ASSERT_TRUE(rig.Delivered(rig.b, 1));
  const auto dropped_out = rig.a.device->Counters().dropped_outbound;
  rig.a.device->SendPacket(UdpPacket(kTunnelA, {10, 99, 0, 1}, 1, 2, "no route"));
  EXPECT_EQ(rig.a.device->Counters().dropped_outbound, dropped_out + 1);

  // B may send only from 10.77.0.2: a forged source is dropped by A.
  const auto dropped_in = rig.a.device->Counters().dropped_inbound;
  rig.b.device->SendPacket(UdpPacket({10, 77, 0, 5}, kTunnelA, 1, 2, "forged source"));
  rig.SendBToA("real source");
  ASSERT_TRUE(rig.Delivered(rig.a, 1));
  rig.Settle();
  EXPECT_EQ(rig.a.sink.packets.size(), 1u);
  EXPECT_EQ(ReadIpv4(rig.a.sink.packets[0])->source, kTunnelB);
  EXPECT_EQ(rig.a.device->Counters().dropped_inbound, dropped_in + 1);
}

TEST(Devices, ReplayedDatagramsChangeNothing) {
  Rig rig("", "");
  rig.SendAToB("once");
  ASSERT_TRUE(rig.Delivered(rig.b, 1));
  rig.Advance(1s);  // past the initiation flood interval
  // Someone else on the network sends B everything A sent, again.
  const Endpoint attacker(asio::ip::make_address("192.0.2.66"), 4444);
  auto replayer = rig.network.NewBind(rig.io.get_executor(), attacker.address());
  ASSERT_TRUE(replayer->Open(attacker.port(), 0));
  auto sent_by_a = rig.wire;
  for (const Datagram& d : sent_by_a) {
    if (d.from == kEndpointA) replayer->Send(kEndpointB, d.bytes);
  }
  rig.Settle();
  EXPECT_EQ(rig.b.sink.packets.size(), 1u);
  EXPECT_EQ(rig.b.Peer().sessions, 1u);
  EXPECT_EQ(rig.b.Peer().endpoint, kEndpointA);
}

TEST(Devices, PersistentKeepaliveHandshakesWithoutData) {
  Rig rig("", "");
  ASSERT_TRUE(rig.a.device->IpcSet("public_key=" + rig.b.PublicHex() + "\npersistent_keepalive_interval=25\n"));
  ASSERT_TRUE(rig.RunUntil([&] { return rig.b.Peer().can_send; }));
  auto keepalives = [&] { return rig.Count(kEndpointA, [](const auto& d) { return d.size() == 32; }); };
  const auto before = keepalives();
  rig.Advance(26s);
  EXPECT_EQ(keepalives(), before + 1);
}

TEST(Devices, KeepsWorkingWhenTheListenPortChanges) {
  Rig rig("", "");
  rig.SendAToB("before");
  ASSERT_TRUE(rig.Delivered(rig.b, 1));
  ASSERT_TRUE(rig.a.device->IpcSet("listen_port=51830\n"));
  rig.SendAToB("after");
  ASSERT_TRUE(rig.Delivered(rig.b, 2));
  EXPECT_EQ(rig.b.Peer().endpoint, Endpoint(kEndpointA.address(), 51830));  // B follows A
  rig.SendBToA("back");
  EXPECT_TRUE(rig.Delivered(rig.a, 1));
}

TEST(Devices, RefusedConfigurationChangesNothing) {
  Rig rig("", "");
  // The new port is taken, so the new key must not apply either.
  auto squatter = rig.network.NewBind(rig.io.get_executor(), kEndpointA.address());
  ASSERT_TRUE(squatter->Open(51999, 0));
  EXPECT_FALSE(rig.a.device->IpcSet("private_key=" + Hex(GeneratePrivateKey()) + "\nlisten_port=51999\n"));
  EXPECT_FALSE(rig.a.device->IpcSet("replace_peers=true\npublic_key=" + rig.b.PublicHex() + "\nendpoint=nowhere\n"));
  rig.SendAToB("still the same device");
  ASSERT_TRUE(rig.Delivered(rig.b, 1));
  EXPECT_EQ(rig.a.device->Peers().size(), 1u);
}

}  // namespace
}  // namespace pellora::awg
