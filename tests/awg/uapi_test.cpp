// UAPI "set" texts, good and bad, as one table. A good text is checked by
// what it set; a bad one must fail, and since ApplyUapiSet works on a copy
// the configuration it started from stays as it was.

#include "awg/uapi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hex_bytes.h"

namespace pellora::awg {
namespace {

const std::string kPrivate = std::string(63, '1') + "8";
const std::string kPeerA = std::string(64, 'a');
const std::string kPeerB = std::string(64, 'b');
const std::string kDevice = "private_key=" + kPrivate + "\nlisten_port=51820\n";
const std::string kPeer = "public_key=" + kPeerA + "\nendpoint=192.0.2.1:51820\nallowed_ip=10.77.0.0/24\n";

// The starting point: one device key and peer A.
DeviceConfig Start() { return *ApplyUapiSet(kDevice + kPeer, {}); }

const PeerConfig* Find(const DeviceConfig& config, const std::string& hex) {
  for (const auto& peer : config.peers) {
    if (Hex(peer.public_key) == hex) return &peer;
  }
  return nullptr;
}

TEST(Uapi, AppliesGoodTextsAndRefusesBadOnes) {
  using Check = std::function<void(const DeviceConfig&)>;
  struct Case {
    std::string text;
    bool ok;
    Check check = [](const DeviceConfig&) {};
  };
  const std::string peer_b = "public_key=" + kPeerB + "\n";
  const std::vector<Case> cases = {
      {"", true, [](const DeviceConfig& c) { EXPECT_EQ(c.peers.size(), 1u); }},
      {"fwmark=51820\n\nlisten_port=0\n", true,
       [](const DeviceConfig& c) {
         EXPECT_EQ(c.fwmark, 51820u);
         EXPECT_EQ(c.listen_port, 0);
       }},
      {"private_key=" + std::string(64, '0') + "\n", true,
       [](const DeviceConfig& c) { EXPECT_FALSE(c.private_key.has_value()); }},
      {"jc=4\njmin=40\njmax=70\ns1=15\ns2=56\ns3=32\ns4=16\nh1=100-199\nh2=200\nh3=300-399\nh4=400-4000000000\n"
       "i1=<b 0xc0ffee><r 4>\ni5=<t><c>\n",
       true,
       [](const DeviceConfig& c) {
         const Obfuscation& o = c.obfuscation;
         EXPECT_EQ(o.junk_count, 4u);
         EXPECT_EQ(o.junk_min, 40u);
         EXPECT_EQ(o.junk_max, 70u);
         EXPECT_EQ(o.padding, (std::array<uint32_t, 4>{15, 56, 32, 16}));
         EXPECT_EQ(o.headers[0], (ValueRange{100, 199}));
         EXPECT_EQ(o.headers[1], (ValueRange{200, 200}));
         EXPECT_EQ(o.headers[3], (ValueRange{400, 4000000000}));
         EXPECT_FALSE(o.signatures[0].empty());
         EXPECT_TRUE(o.signatures[1].empty());
         EXPECT_FALSE(o.signatures[4].empty());
       }},
      {"rekey_after_time=60-90\nreject_after_time=120\nrekey_timeout=2\nkeepalive_timeout=3-4\n"
       "max_handshake_attempts=5\ndisable_cookies=true\n",
       true,
       [](const DeviceConfig& c) {
         EXPECT_EQ(c.timing.rekey_after_time, (ValueRange{60, 90}));
         EXPECT_EQ(c.timing.reject_after_time, (ValueRange{120, 120}));
         EXPECT_EQ(c.timing.keepalive_timeout, (ValueRange{3, 4}));
         EXPECT_EQ(c.timing.max_handshake_attempts, (ValueRange{5, 5}));
         EXPECT_TRUE(c.disable_cookies);
       }},
      {"header_protection_key=" + kPeerB + "\ncontent_padding_addition=8\nrandom_trailers=true\n", true,
       [](const DeviceConfig& c) {
         EXPECT_TRUE(c.unhonoured.header_protection_key.has_value());
         EXPECT_TRUE(c.unhonoured.random_trailers);
       }},
      {"public_key=" + kPeerA + "\npreshared_key=" + kPeerB +
           "\nendpoint=[2001:db8::1]:443\npersistent_keepalive_interval=25\nallowed_ip=::/0\nprotocol_version=1\n",
       true,
       [](const DeviceConfig& c) {
         const PeerConfig* a = Find(c, kPeerA);
         ASSERT_TRUE(a);
         EXPECT_EQ(Hex(a->preshared_key), kPeerB);
         EXPECT_EQ(a->endpoint->address().to_string(), "2001:db8::1");
         EXPECT_EQ(a->persistent_keepalive, (ValueRange{25, 25}));
         EXPECT_EQ(a->allowed_ips.size(), 2u);  // appended to 10.77.0.0/24
       }},
      {"public_key=" + kPeerA + "\nreplace_allowed_ips=true\nallowed_ip=0.0.0.0/0\n", true,
       [](const DeviceConfig& c) {
         ASSERT_EQ(c.peers[0].allowed_ips.size(), 1u);
         EXPECT_EQ(c.peers[0].allowed_ips[0].bits, 0);
       }},
      {peer_b + "allowed_ip=10.1.0.0/16\n", true,
       [](const DeviceConfig& c) {
         EXPECT_TRUE(Find(c, kPeerA));
         EXPECT_TRUE(Find(c, kPeerB));
       }},
      {"replace_peers=true\n" + peer_b, true,
       [](const DeviceConfig& c) {
         EXPECT_FALSE(Find(c, kPeerA));
         EXPECT_TRUE(Find(c, kPeerB));
       }},
      {"public_key=" + kPeerA + "\nremove=true\nallowed_ip=10.9.0.0/16\n", true,
       [](const DeviceConfig& c) { EXPECT_TRUE(c.peers.empty()); }},
      {peer_b + "update_only=true\nallowed_ip=10.1.0.0/16\n", true,
       [](const DeviceConfig& c) { EXPECT_FALSE(Find(c, kPeerB)); }},
      {"public_key=" + kPeerA + "\nupdate_only=true\npersistent_keepalive_interval=25-35\n", true,
       [](const DeviceConfig& c) {
         EXPECT_EQ(c.peers[0].persistent_keepalive, (ValueRange{25, 35}));
       }},

      {"listen_port\n", false},
      {"listen_port=65536\n", false},
      {"listen_port=-1\n", false},
      {"listen_port= 1\n", false},
      {"fwmark=4294967296\n", false},
      {"private_key=" + kPrivate.substr(1) + "\n", false},
      {"private_key=" + kPrivate.substr(1) + "g\n", false},
      {"replace_peers=yes\n", false},
      {"no_such_key=1\n", false},
      {"jc=x\n", false},
      {"jc=129\n", false},
      {"jc=2\njmin=80\njmax=70\n", false},
      {"s1=65360\n", false},
      {"s4=65476\n", false},
      {"h1=5-3\n", false},
      {"h1=1-10\nh2=10\n", false},
      {"h4=1\n", false},
      {"i1=<x 1>\n", false},
      {"i2=<b 0xabc>\n", false},
      {"i3=<r 0>\n", false},
      {"i4=plain text\n", false},
      {"rekey_after_time=0\n", false},
      {"rekey_after_time=180\n", false},
      {"reject_after_time=100-200\n", false},
      {"max_handshake_attempts=0\n", false},
      {"reject_after_time=31536001\n", false},
      {"random_trailers=on\n", false},
      {"disable_cookies=1\n", false},
      {"header_protection_key=00\n", false},
      {"public_key=" + kPeerA.substr(2) + "\n", false},
      {peer_b + "jc=3\n", false},
      {peer_b + "endpoint=vpn.example.com:51820\n", false},
      {peer_b + "endpoint=192.0.2.1\n", false},
      {peer_b + "endpoint=192.0.2.1:0\n", false},
      {peer_b + "endpoint=[fe80::1%eth0]:51820\n", false},
      {peer_b + "allowed_ip=10.0.0.0/33\n", false},
      {peer_b + "allowed_ip=10.0.0.1\n", false},
      {peer_b + "persistent_keepalive_interval=65536\n", false},
      {peer_b + "persistent_keepalive_interval=30-20\n", false},
      {peer_b + "protocol_version=2\n", false},
      {peer_b + "remove=maybe\n", false},
  };
  const DeviceConfig start = Start();
  for (const auto& c : cases) {
    auto applied = ApplyUapiSet(c.text, start);
    ASSERT_EQ(applied.has_value(), c.ok) << c.text;
    if (applied) c.check(*applied);
  }
}

TEST(Uapi, NormalisedProfileSetsTheWholeDevice) {
  auto config = ApplyUapiSet(kDevice + "jc=3\njmin=10\njmax=50\n" + kPeer + "persistent_keepalive_interval=25\n", {});
  ASSERT_TRUE(config);
  EXPECT_EQ(Hex(*config->private_key), kPrivate);
  EXPECT_EQ(config->listen_port, 51820);
  ASSERT_EQ(config->peers.size(), 1u);
  const PeerConfig& peer = config->peers[0];
  EXPECT_EQ(Hex(peer.public_key), kPeerA);
  EXPECT_EQ(peer.endpoint->address().to_string(), "192.0.2.1");
  EXPECT_EQ(peer.endpoint->port(), 51820);
  ASSERT_EQ(peer.allowed_ips.size(), 1u);
  EXPECT_EQ(peer.allowed_ips[0].bits, 24);
  EXPECT_EQ(peer.persistent_keepalive, (ValueRange{25, 25}));
  EXPECT_TRUE(IsZero(peer.preshared_key));
}

}  // namespace
}  // namespace pellora::awg
