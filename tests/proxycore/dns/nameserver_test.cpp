#include "proxycore/dns/nameserver.h"

#include <gtest/gtest.h>

namespace pellora::proxycore::dns {
namespace {

TEST(NameserverTest, ReadsTheSupportedForms) {
  auto doh = ParseNameserver("https://adblock.localhost:9443/dns-query");
  ASSERT_TRUE(doh);
  EXPECT_EQ(doh->kind, Nameserver::Kind::kHttps);
  auto plain = ParseNameserver("77.88.8.8");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, Nameserver::Kind::kUdp);
  EXPECT_EQ(plain->port, 53);
  auto with_port = ParseNameserver("udp://127.0.0.1:9053");
  ASSERT_TRUE(with_port);
  EXPECT_EQ(with_port->ip, "127.0.0.1");
  EXPECT_EQ(with_port->port, 9053);
  for (const char* bad : {"tls://1.1.1.1", "dns.example", "http://1.1.1.1/dns-query", "1.1.1.1:0"}) {
    EXPECT_FALSE(ParseNameserver(bad)) << bad;
  }
}

}  // namespace
}  // namespace pellora::proxycore::dns
