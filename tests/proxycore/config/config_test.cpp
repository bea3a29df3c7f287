#include "proxycore/config/config.h"

#include <gtest/gtest.h>

namespace pellora::proxycore::config {
namespace {

// A configuration with every key the desktop program writes.
constexpr const char* kFull = R"({"allow-lan":false,"bind-address":"127.0.0.1",
"dns":{"enable":true,"enhanced-mode":"fake-ip","fake-ip-filter":["*.lan","*.local","+.arpa","dns.pellora.localhost"],
"fake-ip-range":"198.18.0.1/16","ipv6":false,"listen":"127.0.0.1:0","nameserver":["https://adblock.localhost/dns-query"],
"proxy-server-nameserver":["127.0.0.1","127.0.0.2"],"respect-rules":true},
"external-controller":"127.0.0.1:9090","find-process-mode":"strict","ipv6":false,"log-level":"warning",
"mixed-port":7890,"mode":"rule","proxies":[{"name":"node","type":"ss","server":"s","port":1,"cipher":"aes-128-gcm","password":"p","udp":true}],
"proxy-groups":[{"name":"PROXY","type":"select","proxies":["node"]}],
"rule-providers":{"pellora-ads":{"type":"http","behavior":"domain","format":"text","path":"./rules/pellora-ads.txt",
"url":"https://pellora.localhost/assets/dns/ad-domains.txt","interval":86400}},
"rules":["DOMAIN,pellora.localhost,DIRECT","RULE-SET,pellora-ads,REJECT","PROCESS-NAME,telegram.exe,DIRECT","MATCH,PROXY"],
"secret":"0123456789abcdef0123456789abcdef",
"tun":{"auto-detect-interface":true,"auto-route":true,"device":"PelloraVPN","dns-hijack":["any:53","tcp://any:53"],
"enable":false,"mtu":1280,"route-exclude-address":["203.0.113.7/32"],"stack":"gvisor","strict-route":true}})";

TEST(ConfigTest, ReadsEveryKeyTheDesktopWrites) {
  auto c = Parse(kFull);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->bind_address, "127.0.0.1");
  EXPECT_EQ(c->mixed_port, 7890);
  EXPECT_EQ(c->controller_host, "127.0.0.1");
  EXPECT_EQ(c->controller_port, 9090);
  EXPECT_EQ(c->mode, Mode::kRule);
  EXPECT_EQ(c->find_process_mode, FindProcessMode::kStrict);
  EXPECT_EQ(c->log_level, log::Level::kWarning);
  ASSERT_EQ(c->proxies.size(), 1u);
  ASSERT_EQ(c->proxy_groups.size(), 1u);
  EXPECT_EQ(c->proxy_groups[0].proxies, std::vector<std::string>{"node"});
  ASSERT_EQ(c->rule_providers.size(), 1u);
  EXPECT_EQ(c->rule_providers[0].name, "pellora-ads");
  EXPECT_EQ(c->rule_providers[0].interval, 86400);
  EXPECT_EQ(c->rules.size(), 4u);
  EXPECT_TRUE(c->dns.enable);
  EXPECT_EQ(c->dns.enhanced_mode, "fake-ip");
  EXPECT_EQ(c->dns.fake_ip_filter.size(), 4u);
  EXPECT_EQ(c->dns.proxy_server_nameserver.size(), 2u);
  EXPECT_TRUE(c->dns.respect_rules);
  EXPECT_FALSE(c->tun.enable);
  EXPECT_EQ(c->tun.device, "PelloraVPN");
  EXPECT_EQ(c->tun.route_exclude_address, std::vector<std::string>{"203.0.113.7/32"});
}

TEST(ConfigTest, CapsTheRuleProviderIntervalAtAYear) {
  std::string endless = kFull;
  endless.replace(endless.find("86400"), 5, "9223372036854775807");
  auto capped = Parse(endless);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->rule_providers[0].interval, 365 * 24 * 3600);  // the timers cannot count further
}

TEST(ConfigTest, RefusesWhatTheCoreCannotRun) {
  struct Case {
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {R"("mixed-port":7890)", R"("mixed-port":0)"},
      {R"("mixed-port":7890)", R"("mixed-port":"7890")"},
      {R"("external-controller":"127.0.0.1:9090")", R"("external-controller":"127.0.0.1")"},
      {R"("mode":"rule")", R"("mode":"script")"},
      {R"("log-level":"warning")", R"("log-level":"loud")"},
      {R"("find-process-mode":"strict")", R"("find-process-mode":"sometimes")"},
      {R"("enable":false,"mtu":1280)", R"("enable":true,"mtu":100)"},
      {R"("path":"./rules/pellora-ads.txt")", R"("path":"../outside.txt")"},
      {R"("path":"./rules/pellora-ads.txt")", R"("path":"/etc/passwd")"},
      {R"("url":"https://pellora.localhost)", R"("url":"http://pellora.localhost)"},
      {R"("behavior":"domain")", R"("behavior":"classical")"},
      {R"("type":"select")", R"("type":"url-test")"},
      {R"("proxies":["node"])", R"("proxies":[])"},
      {R"("enhanced-mode":"fake-ip")", R"("enhanced-mode":"magic")"},
      {R"("secret":"0123456789abcdef0123456789abcdef")", R"("secret":"")"},
  };
  for (const Case& c : cases) {
    std::string text = kFull;
    std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, std::string_view(c.from).size(), c.to);
    EXPECT_FALSE(Parse(text)) << c.to;
  }
  EXPECT_FALSE(Parse("not json"));
  EXPECT_FALSE(Parse("[]"));
}

// An enabled adapter needs a usable device name, MTU, IPv4 address and
// route exclusions; a disabled one is not checked.
TEST(ConfigTest, ChecksAnEnabledTun) {
  struct Case {
    const char* tun;
    bool ok;
  };
  const Case cases[] = {
      {R"({"enable":true,"device":"PelloraVPN","mtu":1280})", true},
      {R"({"enable":true,"device":"tun0","inet4-address":["10.9.0.1/24"]})", true},
      {R"({"enable":false,"device":"","mtu":1})", true},
      {R"({"enable":true,"device":"","mtu":1280})", false},
      {R"({"enable":true,"device":"a/b","mtu":1280})", false},
      {R"({"enable":true,"device":"sixteen-bytes-ab","mtu":1280})", false},
      {R"({"enable":true,"device":"tun0","mtu":575})", false},
      {R"({"enable":true,"device":"tun0","mtu":65536})", false},
      {R"({"enable":true,"device":"tun0","inet4-address":["2001:db8::1/64"]})", false},
      {R"({"enable":true,"device":"tun0","inet4-address":["10.9.0.1/31"]})", false},
      {R"({"enable":true,"device":"tun0","inet4-address":[]})", false},
      {R"({"enable":true,"device":"tun0","route-exclude-address":["203.0.113.7/32","2001:db8::/32"]})", true},
      {R"({"enable":true,"device":"tun0","route-exclude-address":["203.0.113.7"]})", false},
  };
  for (const Case& c : cases) {
    auto value = json::Parse(c.tun);
    ASSERT_TRUE(value) << c.tun;
    EXPECT_EQ(ParseTun(*value).has_value(), c.ok) << c.tun;
  }
  auto defaults = ParseTun(*json::Parse(R"({"enable":true,"device":"tun0"})"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->mtu, 1500);
  EXPECT_EQ(defaults->inet4_address, std::vector<std::string>{"172.19.0.1/30"});
}

TEST(ConfigTest, SplitsHostAndPort) {
  std::string host;
  uint16_t port = 0;
  EXPECT_TRUE(SplitHostPort("127.0.0.1:9090", host, port));
  EXPECT_EQ(host, "127.0.0.1");
  EXPECT_EQ(port, 9090);
  EXPECT_TRUE(SplitHostPort("[::1]:53", host, port));
  EXPECT_EQ(host, "::1");
  EXPECT_FALSE(SplitHostPort("127.0.0.1:65536", host, port));
  EXPECT_FALSE(SplitHostPort("127.0.0.1:", host, port));
  EXPECT_FALSE(SplitHostPort("nohost", host, port));
}

}  // namespace
}  // namespace pellora::proxycore::config
