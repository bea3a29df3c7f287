#include "proxycore/route/domain_set.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pellora::proxycore::route
