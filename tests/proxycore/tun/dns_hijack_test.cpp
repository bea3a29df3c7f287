#include "proxycore/tun/dns_hijack.h"

#include <gtest/gtest.h>

#include "net/ip_literal.h"

namespace pellora::proxycore::tun {
namespace {

TEST(DnsHijackTest, MatchesByNetworkAddressAndPort) {
  auto hijack = DnsHijack::Parse({"any:53", "tcp://203.0.113.1:5353", "udp://[2001:db8::1]:53"});
  ASSERT_TRUE(hijack);
  struct Case {
    bool tcp;
    const char* address;
    uint16_t port;
    bool matches;
  };
  const Case cases[] = {
      {false, "198.51.100.7", 53, true},   {false, "::ffff:198.51.100.7", 53, true}, {true, "198.51.100.7", 53, false},
      {false, "198.51.100.7", 54, false},  {true, "203.0.113.1", 5353, true},        {true, "203.0.113.2", 5353, false},
      {false, "203.0.113.1", 5353, false}, {false, "2001:db8::1", 53, true},         {true, "2001:db8::1", 53, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hijack->Matches(c.tcp, *net::ParseIpLiteral(c.address), c.port), c.matches)
        << (c.tcp ? "tcp " : "udp ") << c.address << ":" << c.port;
  }
}

TEST(DnsHijackTest, RefusesEntriesItCannotRead) {
  for (const char* entry : {"any", "any:0", "any:65536", "dns.example:53", "quic://any:53", ""}) {
    EXPECT_FALSE(DnsHijack::Parse({"any:53", entry})) << entry;
  }
  EXPECT_TRUE(DnsHijack::Parse({}));
}

}  // namespace
}  // namespace pellora::proxycore::tun
