// Routing by allowed IPs, and the header fields it reads from packets.

#include "awg/allowed_ips.h"

#include <gtest/gtest.h>

#include <string>

#include "awg/ip_packet.h"
#include "awg/peer.h"

namespace pellora::awg {
namespace {

std::vector<uint8_t> Address(std::string_view text) {
  auto ip = wire::ParseIp(text);
  auto raw = ip->Raw();
  return {raw.begin(), raw.end()};
}

TEST(AllowedIps, LongestPrefixWinsPerFamily) {
  Peer a, b, c;
  AllowedIps table;
  table.Insert(*wire::ParseIpPrefix("0.0.0.0/0"), &a);
  table.Insert(*wire::ParseIpPrefix("10.77.0.9/24"), &b);  // host bits ignored
  table.Insert(*wire::ParseIpPrefix("10.77.0.128/25"), &c);
  table.Insert(*wire::ParseIpPrefix("2001:db8::/32"), &b);
  table.Insert(*wire::ParseIpPrefix("10.1.0.0/16"), &c);
  table.Insert(*wire::ParseIpPrefix("10.1.0.0/16"), &a);  // moves to a
  struct Case {
    std::string address;
    Peer* peer;
  };
  const Case cases[] = {
      {"10.77.0.1", &b},   {"10.77.0.127", &b},      {"10.77.0.128", &c},
      {"10.77.1.1", &a},   {"192.0.2.1", &a},        {"10.1.2.3", &a},
      {"2001:db8::1", &b}, {"2001:db9::1", nullptr}, {"::ffff:10.77.0.1", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(table.Lookup(Address(c.address)), c.peer) << c.address;
  EXPECT_EQ(table.Lookup({}), nullptr);

  table.RemovePeer(&b);
  EXPECT_EQ(table.Lookup(Address("10.77.0.1")), &a);
  EXPECT_EQ(table.Lookup(Address("2001:db8::1")), nullptr);
}

TEST(IpPacket, ReadsAddressesAndLengthFromTheHeader) {
  std::vector<uint8_t> v4(28, 0);
  v4[0] = 0x45;
  v4[3] = 24;  // total length 24: four bytes of padding follow
  std::copy_n(Address("10.77.0.2").begin(), 4, v4.begin() + 12);
  std::copy_n(Address("10.77.0.1").begin(), 4, v4.begin() + 16);
  std::vector<uint8_t> v6(48, 0);
  v6[0] = 0x60;
  v6[5] = 8;  // payload length 8
  auto source6 = Address("2001:db8::2");
  std::copy(source6.begin(), source6.end(), v6.begin() + 8);

  EXPECT_EQ(std::vector<uint8_t>(SourceAddress(v4).begin(), SourceAddress(v4).end()), Address("10.77.0.2"));
  EXPECT_EQ(std::vector<uint8_t>(DestinationAddress(v4).begin(), DestinationAddress(v4).end()), Address("10.77.0.1"));
  EXPECT_EQ(PacketLength(v4), 24u);
  EXPECT_EQ(std::vector<uint8_t>(SourceAddress(v6).begin(), SourceAddress(v6).end()), source6);
  EXPECT_EQ(PacketLength(v6), 48u);

  struct Case {
    std::string name;
    std::vector<uint8_t> packet;
  };
  auto long_claim = v4;
  long_claim[3] = 29;
  auto short_claim = v4;
  short_claim[3] = 19;
  auto version5 = v4;
  version5[0] = 0x55;
  const Case bad[] = {{"empty", {}},
                      {"shorter than a header", std::vector<uint8_t>(v4.begin(), v4.begin() + 19)},
                      {"length past the buffer", long_claim},
                      {"length inside the header", short_claim},
                      {"version 5", version5}};
  for (const auto& c : bad) EXPECT_EQ(PacketLength(c.packet), 0u) << c.name;
  EXPECT_TRUE(SourceAddress(version5).empty());
}

}  // namespace
}  // namespace pellora::awg
