#include "proxycore/route/router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace pellora::proxycore::route {
namespace {

struct Outcome {
  std::string policy;
  std::string rule;
};

class RouterTest : public ::testing::Test {
 protected:
  Router Make(std::vector<std::string> lines, config::Mode mode = config::Mode::kRule) {
    std::vector<Rule> rules;
    for (const std::string& line : lines) rules.push_back(*ParseRule(line));
    return Router(std::move(rules), mode, config::FindProcessMode::kStrict, sets_,
                  [this](std::string host, error_code& ec) -> asio::awaitable<std::vector<asio::ip::address>> {
                    ++lookups_;
                    if (host == "resolves.example") co_return std::vector{asio::ip::make_address("10.1.2.3")};
                    ec = asio::error::host_not_found;
                    co_return std::vector<asio::ip::address>{};
                  });
  }

  Outcome Route(const Router& router, std::string host, std::string ip = "") {
    Metadata m;
    m.host = std::move(host);
    m.destination_ip = std::move(ip);
    m.destination_port = 443;
    Outcome out;
    asio::co_spawn(io_, router.Match(m), [&out](std::exception_ptr, Decision d) { out = {d.policy, d.rule}; });
    io_.run();
    io_.restart();
    return out;
  }

  asio::io_context io_;
  RuleSets sets_;
  int lookups_ = 0;
};

TEST_F(RouterTest, FirstMatchingRuleWins) {
  auto ads = std::make_shared<DomainSet>();
  ads->AddLines("ads.example\n+.tracker.example\n");
  sets_.Replace("pellora-ads", ads);
  Router router = Make({"DOMAIN,pellora.localhost,DIRECT", "IP-CIDR,203.0.113.7/32,DIRECT,no-resolve",
                        "RULE-SET,pellora-ads,REJECT", "DOMAIN-SUFFIX,site.example,PROXY", "IP-CIDR,10.0.0.0/8,node-b",
                        "MATCH,PROXY"});
  struct Case {
    const char* host;
    const char* ip;
    const char* policy;
    const char* rule;
  };
  const Case cases[] = {
      {"pellora.localhost", "", "DIRECT", "Domain"},     {"", "203.0.113.7", "DIRECT", "IPCIDR"},
      {"ads.example", "", "REJECT", "RuleSet"},          {"x.tracker.example", "", "REJECT", "RuleSet"},
      {"www.site.example", "", "PROXY", "DomainSuffix"}, {"othersite.example", "", "PROXY", "Match"},
      {"resolves.example", "", "node-b", "IPCIDR"},      {"", "10.9.9.9", "node-b", "IPCIDR"},
  };
  for (const Case& c : cases) {
    Outcome out = Route(router, c.host, c.ip);
    EXPECT_EQ(out.policy, c.policy) << c.host << c.ip;
    EXPECT_EQ(out.rule, c.rule) << c.host << c.ip;
  }
}

TEST_F(RouterTest, CyrillicSuffixRulesMatchPunycodeHosts) {
  Router router = Make({"DOMAIN-SUFFIX,пример.рф,DIRECT", "DOMAIN-SUFFIX,ТЕСТ.РФ,node-b",
                        "DOMAIN-SUFFIX,Site.Example,node-c", "MATCH,PROXY"});
  struct Case {
    const char* host;
    const char* policy;
  };
  const Case cases[] = {
      {"xn--e1afmkfd.xn--p1ai", "DIRECT"},
      {"www.xn--e1afmkfd.xn--p1ai", "DIRECT"},
      {"WWW.XN--E1AFMKFD.XN--P1AI", "DIRECT"},
      {"www.пример.рф", "DIRECT"},
      {"xn--e1aybc.xn--p1ai", "node-b"},
      {"a.xn--e1aybc.xn--p1ai", "node-b"},
      {"xn--p1ai", "PROXY"},
      {"xn--d1acufc.xn--p1ai", "PROXY"},
      {"xn--e1afmkfd.com", "PROXY"},
      {"www.site.example", "node-c"},
  };
  for (const Case& c : cases) EXPECT_EQ(Route(router, c.host).policy, c.policy) << c.host;
}

TEST_F(RouterTest, NoResolveRulesNeverLookNamesUp) {
  Router router = Make({"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve", "MATCH,PROXY"});
  EXPECT_EQ(Route(router, "resolves.example").policy, "PROXY");
  EXPECT_EQ(lookups_, 0);
}

TEST_F(RouterTest, RuleSetWithoutLoadedCopyMatchesNothing) {
  Router router = Make({"RULE-SET,pellora-ads,REJECT", "MATCH,DIRECT"});
  EXPECT_EQ(Route(router, "ads.example").policy, "DIRECT");
}

TEST_F(RouterTest, GlobalModeSendsEverythingToProxy) {
  Router router = Make({"DOMAIN,pellora.localhost,DIRECT", "MATCH,DIRECT"}, config::Mode::kGlobal);
  EXPECT_EQ(Route(router, "pellora.localhost").policy, "PROXY");
}

}  // namespace
}  // namespace pellora::proxycore::route
