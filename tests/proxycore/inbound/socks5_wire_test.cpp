#include "proxycore/inbound/socks5_wire.h"

#include <gtest/gtest.h>

namespace pellora::proxycore::inbound::socks5 {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(Socks5WireTest, SizesAndParsesRequests) {
  std::string ipv4 = Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});
  std::string name = Bytes({5, 1, 0, 3, 7}) + "example" + Bytes({0, 80});
  std::string ipv6 = Bytes({5, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 53});
  EXPECT_EQ(RequestSize(ipv4), ipv4.size());
  EXPECT_EQ(RequestSize(name + "extra"), name.size());
  for (std::size_t cut = 0; cut < name.size(); ++cut) EXPECT_EQ(RequestSize(name.substr(0, cut)), 0u) << cut;
  auto r = ParseRequest(ipv4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, kCmdConnect);
  EXPECT_EQ(r->target.host, "127.0.0.1");
  EXPECT_EQ(r->target.port, 8080);
  EXPECT_EQ(ParseRequest(name)->target.host, "example");
  auto udp = ParseRequest(ipv6);
  ASSERT_TRUE(udp);
  EXPECT_EQ(udp->command, kCmdUdpAssociate);
  EXPECT_EQ(udp->target.host, "::1");

  EXPECT_FALSE(RequestSize(Bytes({4, 1, 0, 1})));            // version
  EXPECT_FALSE(RequestSize(Bytes({5, 1, 1, 1})));            // reserved byte
  EXPECT_FALSE(RequestSize(Bytes({5, 1, 0, 9})));            // address type
  EXPECT_FALSE(RequestSize(Bytes({5, 1, 0, 3, 0, 0, 80})));  // empty name
}

TEST(Socks5WireTest, EncodesRepliesAndDatagrams) {
  EXPECT_EQ(BuildReply(Reply::kSucceeded, net::Target{"127.0.0.1", 1080}),
            Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38}));
  EXPECT_EQ(BuildReply(Reply::kNotAllowed, net::Target{"0.0.0.0", 0}), Bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
  std::string datagram = BuildUdpHeader(net::Target{"dns.example", 53}) + "payload";
  auto parsed = ParseUdpHeader(datagram);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->first.host, "dns.example");
  EXPECT_EQ(parsed->first.port, 53);
  EXPECT_EQ(datagram.substr(parsed->second), "payload");
  std::string fragmented = datagram;
  fragmented[2] = 1;
  EXPECT_FALSE(ParseUdpHeader(fragmented));
  EXPECT_FALSE(ParseUdpHeader(datagram.substr(0, 8)));
}

}  // namespace
}  // namespace pellora::proxycore::inbound::socks5
