#include "proxycore/route/domain_set.h"

#include <gtest/gtest.h>

#include "proxycore/route/cidr.h"

namespace pellora::proxycore::route {
namespace {

TEST(DomainSetTest, MatchesEachPatternForm) {
  DomainSet set;
  EXPECT_EQ(set.AddLines("# ad list\nads.example\n+.tracker.example\r\n.cdn.example\n*.lan\n\nbad..name\n"), 4u);
  struct Case {
    const char* host;
    bool hit;
  };
  const Case cases[] = {
      {"ads.example", true},
      {"ADS.Example.", true},
      {"sub.ads.example", false},
      {"tracker.example", true},
      {"a.b.tracker.example", true},
      {"xtracker.example", false},
      {"cdn.example", false},
      {"img.cdn.example", true},
      {"router.lan", true},
      {"a.router.lan", false},
      {"lan", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(set.Contains(c.host), c.hit) << c.host;
}

TEST(NormalizeDomainTest, NonAsciiNamesTakeTheirIdnaForm) {
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {" ПРИМЕР.РФ.", "xn--e1afmkfd.xn--p1ai"},
      {"+.пример.рф", "+.xn--e1afmkfd.xn--p1ai"},
      {"WWW.Straße.DE", "www.xn--strae-oqa.de"},
      {"WWW.Example.COM.", "www.example.com"},
      // Refused by libidn2: ASCII letters lowered, every other byte kept.
      {"AB\xff.РФ", "ab\xff.РФ"},
      {std::string("пример.рф\0.X", 20), std::string("пример.рф\0.x", 20)},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeDomain(c.name), c.want) << c.name;
}

TEST(CidrTest, MatchesNetworksOfBothFamilies) {
  auto v4 = Cidr::Parse("198.18.0.1/15");
  ASSERT_TRUE(v4);
  EXPECT_TRUE(v4->Contains("198.19.255.255"));
  EXPECT_TRUE(v4->Contains("::ffff:198.18.3.4"));
  EXPECT_FALSE(v4->Contains("198.20.0.0"));
  EXPECT_FALSE(v4->Contains("example.com"));
  auto v6 = Cidr::Parse("fd00::/8");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->Contains("fd12::1"));
  EXPECT_FALSE(v6->Contains("fe80::1"));
  EXPECT_TRUE(Cidr::Parse("0.0.0.0/0")->Contains("8.8.8.8"));
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0/8", "x/8", "::/129", "10.0.0.0/-1"}) {
    EXPECT_FALSE(Cidr::Parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace pellora::proxycore::route
