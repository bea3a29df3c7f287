#include "proxycore/dns/fake_ip_pool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace pellora::proxycore::dns {
namespace {

std::string Dotted(const std::string& bytes) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, bytes.data(), text, sizeof text);
  return text;
}

TEST(FakeIpPoolTest, HandsOutStableAddressesAndMapsThemBack) {
  auto pool = FakeIpPool::Make("198.18.0.1/16", {"*.lan", "+.arpa", "dns.pellora.localhost"});
  ASSERT_TRUE(pool) << pool.error().text();
  std::string a = Dotted(pool->Lookup("a.example"));
  std::string b = Dotted(pool->Lookup("b.example"));
  EXPECT_EQ(a, "198.18.0.2");  // the range's first address is the gateway
  EXPECT_EQ(b, "198.18.0.3");
  EXPECT_EQ(Dotted(pool->Lookup("a.example")), a);
  EXPECT_EQ(pool->NameOf(b), "b.example");
  EXPECT_FALSE(pool->NameOf("198.18.9.9"));
  EXPECT_TRUE(pool->InRange("198.18.9.9"));
  EXPECT_FALSE(pool->InRange("198.19.0.1"));
  EXPECT_TRUE(pool->Filtered("printer.lan"));
  EXPECT_TRUE(pool->Filtered("1.0.0.127.in-addr.arpa"));
  EXPECT_TRUE(pool->Filtered("dns.pellora.localhost"));
  EXPECT_FALSE(pool->Filtered("pellora.localhost"));
}

TEST(FakeIpPoolTest, ReusesTheOldestAddressWhenFull) {
  auto pool = FakeIpPool::Make("10.0.0.1/30", {});  // one address to hand out: 10.0.0.2
  ASSERT_TRUE(pool);
  EXPECT_EQ(Dotted(pool->Lookup("first.example")), "10.0.0.2");
  EXPECT_EQ(Dotted(pool->Lookup("second.example")), "10.0.0.2");
  EXPECT_EQ(pool->NameOf("10.0.0.2"), "second.example");
  EXPECT_EQ(Dotted(pool->Lookup("first.example")), "10.0.0.2");
  EXPECT_EQ(pool->NameOf("10.0.0.2"), "first.example");
}

TEST(FakeIpPoolTest, RefusesUnusableRanges) {
  for (const char* bad : {"198.18.0.1", "fd00::1/64", "10.0.0.1/31", "10.0.0.1/4", "10.0.0.3/30"}) {
    EXPECT_FALSE(FakeIpPool::Make(bad, {})) << bad;
  }
  EXPECT_FALSE(FakeIpPool::Make("198.18.0.1/16", {"bad..name"}));
}

}  // namespace
}  // namespace pellora::proxycore::dns
