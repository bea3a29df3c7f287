#include "wire/socks5.h"

#include <gtest/gtest.h>

#include "base/hex.h"

namespace pellora::wire {
namespace {

using namespace std::string_literals;

std::string Hex(std::string_view bytes) { return HexEncode(bytes); }
std::string Unhex(std::string_view hex) { return HexDecode(hex).value(); }

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(SocksAddressTest, EveryAddressType) {
  struct Case {
    HostPort target;
    std::string socks;
  } cases[] = {
      {{"1.2.3.4", 80}, "01010203040050"},
      {{"example.com", 443}, "030b6578616d706c652e636f6d01bb"},
      {{"::1", 53}, "04000000000000000000000000000000010035"},
  };
  for (const auto& c : cases) {
    std::string socks;
    ASSERT_TRUE(AppendSocksAddress(c.target, socks));
    EXPECT_EQ(Hex(socks), c.socks) << c.target.host;
    std::size_t size = 0;
    auto parsed = ParseSocksAddress(socks + "tail", size);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->host, c.target.host);
    EXPECT_EQ(parsed->port, c.target.port);
    EXPECT_EQ(size, socks.size());
    EXPECT_EQ(SocksAddressSize(socks), socks.size());
  }
}

TEST(SocksAddressTest, RefusesUnwritableAndTruncatedAddresses) {
  std::string out;
  EXPECT_FALSE(AppendSocksAddress({"", 1}, out));
  EXPECT_TRUE(out.empty());
  std::size_t size = 0;
  for (std::string bytes : {""s, "\x01\x01\x02"s,
                            "\x03\x05"
                            "ab"s,
                            "\x03\x00\x00\x50"s, "\x09\x00"s}) {
    EXPECT_FALSE(ParseSocksAddress(bytes, size)) << Hex(bytes);
  }
}

TEST(Socks5ServerTest, SizesAndParsesRequests) {
  std::string ipv4 = Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});
  std::string name = Bytes({5, 1, 0, 3, 7}) + "example" + Bytes({0, 80});
  std::string ipv6 = Bytes({5, 3, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 53});
  EXPECT_EQ(Socks5RequestSize(ipv4), ipv4.size());
  EXPECT_EQ(Socks5RequestSize(name + "extra"), name.size());
  for (std::size_t cut = 0; cut < name.size(); ++cut) EXPECT_EQ(Socks5RequestSize(name.substr(0, cut)), 0u) << cut;
  auto r = ParseSocks5Request(ipv4);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, kSocks5Connect);
  EXPECT_EQ(r->target.host, "127.0.0.1");
  EXPECT_EQ(r->target.port, 8080);
  EXPECT_EQ(ParseSocks5Request(name)->target.host, "example");
  auto udp = ParseSocks5Request(ipv6);
  ASSERT_TRUE(udp);
  EXPECT_EQ(udp->command, kSocks5UdpAssociate);
  EXPECT_EQ(udp->target.host, "::1");

  EXPECT_FALSE(Socks5RequestSize(Bytes({4, 1, 0, 1})));            // version
  EXPECT_FALSE(Socks5RequestSize(Bytes({5, 1, 1, 1})));            // reserved byte
  EXPECT_FALSE(Socks5RequestSize(Bytes({5, 1, 0, 9})));            // address type
  EXPECT_FALSE(Socks5RequestSize(Bytes({5, 1, 0, 3, 0, 0, 80})));  // empty name
}

TEST(Socks5ServerTest, EncodesRepliesAndDatagrams) {
  EXPECT_EQ(BuildSocks5Reply(Socks5Reply::kSucceeded, HostPort{"127.0.0.1", 1080}),
            Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38}));
  EXPECT_EQ(BuildSocks5Reply(Socks5Reply::kNotAllowed, HostPort{"0.0.0.0", 0}), Bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0}));
  std::string datagram = BuildSocks5Datagram(HostPort{"dns.example", 53}, "payload").value();
  auto parsed = ParseSocks5Datagram(datagram);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->address.host, "dns.example");
  EXPECT_EQ(parsed->address.port, 53);
  EXPECT_EQ(parsed->payload, "payload");
  std::string fragmented = datagram;
  fragmented[2] = 1;
  EXPECT_FALSE(ParseSocks5Datagram(fragmented));
  EXPECT_FALSE(ParseSocks5Datagram(datagram.substr(0, 8)));
}

TEST(Socks5ClientTest, ClientMessages) {
  EXPECT_EQ(Hex(BuildSocks5Greeting(false)), "050100");
  EXPECT_EQ(Hex(BuildSocks5Greeting(true)), "05020002");
  EXPECT_EQ(ParseSocks5MethodChoice(Unhex("0500"), false), kSocks5NoAuth);
  EXPECT_EQ(ParseSocks5MethodChoice(Unhex("0502"), true), kSocks5PasswordAuth);
  EXPECT_FALSE(ParseSocks5MethodChoice(Unhex("0502"), false));  // not offered
  EXPECT_FALSE(ParseSocks5MethodChoice(Unhex("05ff"), true));
  EXPECT_FALSE(ParseSocks5MethodChoice(Unhex("0400"), false));
  EXPECT_EQ(Hex(BuildSocks5PasswordRequest("u", "pw").value()), "01017502" + Hex("pw"));
  EXPECT_FALSE(BuildSocks5PasswordRequest(std::string(256, 'u'), "pw"));
  EXPECT_TRUE(Socks5PasswordAccepted(Unhex("0100")));
  EXPECT_FALSE(Socks5PasswordAccepted(Unhex("0101")));
  EXPECT_EQ(Hex(BuildSocks5Request(kSocks5Connect, {"1.2.3.4", 80}).value()), "05010001010203040050");
}

TEST(Socks5ClientTest, RepliesAndDatagrams) {
  struct Case {
    std::string first5;
    uint8_t status;
    std::size_t rest;
  } replies[] = {{"0500000101", 0, 5}, {"0505000307", 5, 9}, {"0500000400", 0, 17}};
  for (const auto& c : replies) {
    auto head = ParseSocks5ReplyHead(Unhex(c.first5));
    ASSERT_TRUE(head) << c.first5;
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(head->address_rest, c.rest);
  }
  EXPECT_FALSE(ParseSocks5ReplyHead(Unhex("0500000901")));
  std::string packet = BuildSocks5Datagram({"10.0.0.1", 53}, "query").value();
  EXPECT_EQ(Hex(packet),
            "000000"
            "010a000001"
            "0035" +
                Hex("query"));
  auto datagram = ParseSocks5Datagram(packet);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->address.host, "10.0.0.1");
  EXPECT_EQ(datagram->payload, "query");
  packet[2] = 1;  // a fragment
  EXPECT_FALSE(ParseSocks5Datagram(packet));
}

// What the client writes the server reads, and the reverse.
TEST(Socks5RoundTripTest, EachSideReadsTheOther) {
  for (bool with_password : {false, true}) {
    std::string greeting = BuildSocks5Greeting(with_password);
    // What follows the greeting (here a byte that reads as the password
    // method) is not offered.
    std::string received = greeting + Bytes({kSocks5PasswordAuth});
    EXPECT_EQ(Socks5GreetingSize(received.substr(0, 2)), 0u);
    EXPECT_EQ(Socks5GreetingSize(received), greeting.size());
    EXPECT_TRUE(Socks5GreetingOffers(received, kSocks5NoAuth));
    EXPECT_EQ(Socks5GreetingOffers(received, kSocks5PasswordAuth), with_password);
    EXPECT_EQ(ParseSocks5MethodChoice(BuildSocks5MethodChoice(kSocks5PasswordAuth), with_password).has_value(),
              with_password);
    EXPECT_FALSE(ParseSocks5MethodChoice(BuildSocks5MethodChoice(kSocks5NoAcceptableMethod), with_password));
  }
  EXPECT_FALSE(Socks5GreetingSize(Bytes({4, 1, 0})));

  struct Case {
    HostPort address;
    std::string read_as;  // the host as the other side reads it
  } cases[] = {
      {{"10.0.0.1", 8080}, "10.0.0.1"},
      {{"[2001:db8::1]", 443}, "2001:db8::1"},
      {{"::ffff:10.0.0.1", 53}, "10.0.0.1"},
      {{std::string(255, 'n'), 1}, std::string(255, 'n')},
  };
  for (const auto& c : cases) {
    auto request = ParseSocks5Request(BuildSocks5Request(kSocks5UdpAssociate, c.address).value());
    ASSERT_TRUE(request) << c.read_as;
    EXPECT_EQ(request->command, kSocks5UdpAssociate);
    EXPECT_EQ(request->target.host, c.read_as);
    EXPECT_EQ(request->target.port, c.address.port);

    std::string reply = BuildSocks5Reply(Socks5Reply::kConnectionRefused, c.address);
    auto head = ParseSocks5ReplyHead(reply.substr(0, 5));
    ASSERT_TRUE(head) << c.read_as;
    EXPECT_EQ(head->status, static_cast<uint8_t>(Socks5Reply::kConnectionRefused));
    EXPECT_EQ(5 + head->address_rest, reply.size());
    std::size_t size = 0;
    auto bound = ParseSocksAddress(reply.substr(3), size);
    ASSERT_TRUE(bound) << c.read_as;
    EXPECT_EQ(bound->host, c.read_as);
    EXPECT_EQ(bound->port, c.address.port);
  }
  // A bound address SOCKS cannot write goes out as 0.0.0.0:0.
  EXPECT_EQ(BuildSocks5Reply(Socks5Reply::kSucceeded, HostPort{"", 7}), Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace pellora::wire
