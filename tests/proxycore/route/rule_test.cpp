#include "proxycore/route/rule.h"

#include <gtest/gtest.h>

#include "wire/ip_address.h"

namespace pellora::proxycore::route {
namespace {

TEST(RuleTest, ParsesTheRuleLinesTheDesktopWrites) {
  auto domain = ParseRule("DOMAIN,Pellora.Localhost,DIRECT");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->type, RuleType::kDomain);
  EXPECT_EQ(domain->payload, "pellora.localhost");
  EXPECT_EQ(domain->policy, "DIRECT");

  auto cidr = ParseRule("IP-CIDR,203.0.113.7/32,DIRECT,no-resolve");
  ASSERT_TRUE(cidr);
  EXPECT_TRUE(cidr->no_resolve);
  ASSERT_TRUE(cidr->cidr);
  EXPECT_TRUE(cidr->cidr->Contains(*wire::ParseIp("203.0.113.7")));

  auto process = ParseRule("PROCESS-NAME,Telegram.EXE,PROXY");
  ASSERT_TRUE(process);
  EXPECT_EQ(process->payload, "Telegram.EXE");  // names keep their case

  auto match = ParseRule("MATCH,PROXY");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->type, RuleType::kMatch);
  EXPECT_EQ(TypeName(match->type), "Match");
  EXPECT_EQ(TypeName(ParseRule("RULE-SET,pellora-ads,REJECT")->type), "RuleSet");
  EXPECT_EQ(TypeName(ParseRule("DOMAIN-SUFFIX,example.com,PROXY")->type), "DomainSuffix");
}

TEST(RuleTest, RefusesMalformedLines) {
  for (const char* bad :
       {"", "DOMAIN", "DOMAIN,example.com", "DOMAIN,,DIRECT", "MATCH", "MATCH,", "GEOIP,CN,DIRECT",
        "IP-CIDR,300.0.0.0/8,DIRECT", "IP-CIDR,10.0.0.0/8,DIRECT,resolve", "DOMAIN,a,DIRECT,no-resolve,extra"}) {
    EXPECT_FALSE(ParseRule(bad)) << bad;
  }
}

}  // namespace
}  // namespace pellora::proxycore::route
