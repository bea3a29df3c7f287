#include "cores/runtime_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "base/json.h"
#include "cores/support/runtime_picks.h"

namespace pellora::cores {
namespace {

using testing::AwgPick;
using testing::Options;
using testing::Outbound;
using testing::TrojanPick;

// A resolver with fixed answers that records the names it was asked.
struct FakeResolver {
  std::map<std::string, std::vector<std::string>> answers;
  std::mutex mu;
  std::vector<std::string> asked;
  std::size_t ended = 0;  // calls whose context had already ended

  HostResolver Bind() {
    return [this](const Context& ctx, std::string_view host) {
      std::lock_guard lock(mu);
      asked.emplace_back(host);
      if (ctx.Done()) ++ended;
      auto it = answers.find(std::string(host));
      return it == answers.end() ? std::vector<std::string>{} : it->second;
    };
  }
};

json::Value Generate(const platform::Pick& pick, const RuntimeOptions& o, FakeResolver* resolver = nullptr) {
  FakeResolver none;
  auto text = RuntimeConfig(Context::Background(), pick, o, (resolver ? resolver : &none)->Bind());
  EXPECT_TRUE(text) << text.error().text();
  return text ? *json::Parse(*text) : json::Value();
}

std::vector<std::string> Strings(const json::Value& v) { return v.get<std::vector<std::string>>(); }

TEST(RuntimeConfig, Refusals) {
  struct Case {
    const char* name;
    std::function<void(platform::Pick&, RuntimeOptions&)> change;
    const char* want;  // nullptr: success
  } cases[] = {
      {"mixed port 0", [](auto&, auto& o) { o.MixedPort = 0; }, "invalid runtime ports"},
      {"controller port 0", [](auto&, auto& o) { o.ControllerPort = 0; }, "invalid runtime ports"},
      {"23-byte secret", [](auto&, auto& o) { o.Secret.pop_back(); }, "invalid runtime ports"},
      {"23-byte bridge password", [](auto& p, auto& o) { p = AwgPick(o), o.BridgePassword.pop_back(); },
       "invalid AWG bridge"},
      {"bridge port 0", [](auto& p, auto& o) { p = AwgPick(o), o.BridgePort = 0; }, "invalid AWG bridge"},
      {"untranslatable pick", [](auto& p, auto&) { p.Config = R"({"type":"x","server":"h","server_port":1})"; },
       "unsupported protocol (adapter required)"},
      {"endpoint host name", [](auto& p, auto& o) { p = AwgPick(o), o.BridgeEndpoint = "vpn.example"; },
       "invalid AWG endpoint IPv4"},
      {"endpoint IPv6", [](auto& p, auto& o) { p = AwgPick(o), o.BridgeEndpoint = "2001:db8::1"; },
       "invalid AWG endpoint IPv4"},
      {"site with a blank, sites off", [](auto&, auto& o) { o.Sites = {"a b.com"}; }, "invalid site rule"},
      {"site with a blank, global mode", [](auto&, auto& o) { o.Sites = {"a b.com"}, o.Global = true; }, nullptr},
      {"site of 254 bytes", [](auto&, auto& o) { o.Sites = {std::string(254, 'a')}; }, "invalid site rule"},
      {"site of 253 bytes", [](auto&, auto& o) { o.Sites = {std::string(253, 'a')}; }, nullptr},
      {"site with a slash", [](auto&, auto& o) { o.Sites = {"a.com/x"}; }, "invalid site rule"},
      {"empty application", [](auto&, auto& o) { o.Apps = {""}; }, "invalid application rule"},
      {"application with a comma", [](auto&, auto& o) { o.Apps = {"a,b"}; }, "invalid application rule"},
      {"application with a leading blank", [](auto&, auto& o) { o.Apps = {" telegram"}; }, "invalid application rule"},
      {"application with a backslash", [](auto&, auto& o) { o.Apps = {"a\\b"}; }, "invalid application rule"},
      {"application without .exe", [](auto&, auto& o) { o.Apps = {"telegram-desktop"}; }, nullptr},
      {"41-byte adapter", [](auto&, auto& o) { o.Adapter = std::string(41, 'a'); }, "invalid adapter name"},
      {"adapter with a line feed", [](auto&, auto& o) { o.Adapter = "a\n"; }, "invalid adapter name"},
      {"adapter checked last", [](auto&, auto& o) { o.Adapter = std::string(41, 'a'), o.Apps = {""}; },
       "invalid application rule"},
  };
  for (const auto& c : cases) {
    platform::Pick pick = TrojanPick();
    RuntimeOptions o = Options();
    c.change(pick, o);
    FakeResolver resolver;
    auto got = RuntimeConfig(Context::Background(), pick, o, resolver.Bind());
    if (c.want == nullptr) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.want) << c.name;
    }
  }
}

TEST(RuntimeConfig, RuleList) {
  const std::vector<std::string> kService = {"DOMAIN,pellora.localhost,DIRECT", "DOMAIN,dns.pellora.localhost,DIRECT"};
  auto with_service = [&](std::vector<std::string> rest) {
    rest.insert(rest.begin(), kService.begin(), kService.end());
    return rest;
  };
  struct Case {
    const char* name;
    std::function<void(platform::Pick&, RuntimeOptions&)> change;
    std::vector<std::string> rules;
    const char* find_process;
  } cases[] = {
      {"plain", [](auto&, auto&) {}, with_service({"MATCH,PROXY"}), "off"},
      {"ads", [](auto&, auto& o) { o.BlockAds = true; }, with_service({"RULE-SET,pellora-ads,REJECT", "MATCH,PROXY"}),
       "off"},
      {"direct sites",
       [](auto&, auto& o) {
         o.SiteMode = "direct", o.Sites = {" Example.COM ", "  ", "b.org"};
       },
       with_service({"DOMAIN-SUFFIX,example.com,DIRECT", "DOMAIN-SUFFIX,b.org,DIRECT", "MATCH,PROXY"}), "off"},
      {"direct sites in Cyrillic", [](auto&, auto& o) { o.SiteMode = "direct", o.Sites = {"  ПРИМЕР.РФ "}; },
       with_service({"DOMAIN-SUFFIX,пример.рф,DIRECT", "MATCH,PROXY"}), "off"},
      {"proxied sites", [](auto&, auto& o) { o.SiteMode = "proxy", o.Sites = {"a.com"}; },
       with_service({"DOMAIN-SUFFIX,a.com,PROXY", "MATCH,DIRECT"}), "off"},
      {"black apps",
       [](auto&, auto& o) {
         o.Apps = {"Telegram.EXE", "firefox"};
       },
       with_service({"PROCESS-NAME,Telegram.EXE,DIRECT", "PROCESS-NAME,firefox,DIRECT", "MATCH,PROXY"}), "strict"},
      {"white apps", [](auto&, auto& o) { o.AppsMode = "white", o.Apps = {"firefox"}; },
       with_service({"PROCESS-NAME,firefox,PROXY", "MATCH,DIRECT"}), "strict"},
      {"white without apps, direct sites", [](auto&, auto& o) { o.AppsMode = "white", o.SiteMode = "direct"; },
       with_service({"MATCH,PROXY"}), "off"},
      {"bridge endpoint", [](auto& p, auto& o) { p = AwgPick(o); },
       with_service({"IP-CIDR,203.0.113.9/32,DIRECT,no-resolve", "MATCH,PROXY"}), "off"},
      {"mapped bridge endpoint written dotted",
       [](auto& p, auto& o) { p = AwgPick(o), o.BridgeEndpoint = "::ffff:203.0.113.9"; },
       with_service({"IP-CIDR,203.0.113.9/32,DIRECT,no-resolve", "MATCH,PROXY"}), "off"},
      {"global mode",
       [](auto&, auto& o) { o.Global = true, o.Apps = {"firefox"}, o.BlockAds = true; },
       {"MATCH,PROXY"},
       "off"},
  };
  for (const auto& c : cases) {
    platform::Pick pick = TrojanPick();
    RuntimeOptions o = Options();
    c.change(pick, o);
    auto config = Generate(pick, o);
    EXPECT_EQ(Strings(config["rules"]), c.rules) << c.name;
    EXPECT_EQ(config["find-process-mode"], c.find_process) << c.name;
  }
}

TEST(RuntimeConfig, AlternativeServers) {
  auto node = [](std::string id, std::string server) { return platform::Node{id, "de", Outbound(server), {}}; };
  const std::string kBad = R"({"type":"x","server":"h","server_port":1})";
  std::vector<platform::Node> many;
  for (int i = 0; i < 45; ++i) many.push_back(node("n" + std::to_string(i), "s" + std::to_string(i)));
  struct Case {
    const char* name;
    std::string pick_id;
    std::vector<platform::Node> nodes;
    std::vector<std::string> names;
    std::vector<std::string> servers;
  } cases[] = {
      {"pick not among nodes", "p", {node("a", "a.h"), node("b", "b.h")}, {"a", "b"}, {"a.h", "b.h"}},
      {"pick first", "b", {node("a", "a.h"), node("b", "b.h")}, {"b", "a"}, {"b.h", "a.h"}},
      {"empty, failing and repeated identifiers",
       "p",
       {node("", "e.h"), {"a", "", kBad, {}}, node("a", "a1.h"), node("a", "a2.h"), node("b", "b.h")},
       {"a", "b"},
       {"a1.h", "b.h"}},
      {"none usable keeps the pick's own entry", "p", {{"a", "", kBad, {}}}, {"node"}, {"pick.example"}},
  };
  for (const auto& c : cases) {
    platform::Pick pick = TrojanPick();
    pick.ID = c.pick_id;
    pick.Nodes = c.nodes;
    auto config = Generate(pick, Options());
    std::vector<std::string> names, servers;
    for (const auto& entry : config["proxies"]) {
      names.push_back(entry["name"]);
      servers.push_back(entry["server"]);
    }
    EXPECT_EQ(names, c.names) << c.name;
    EXPECT_EQ(servers, c.servers) << c.name;
    EXPECT_EQ(Strings(config["proxy-groups"][0]["proxies"]), c.names) << c.name;
  }
  platform::Pick pick = TrojanPick();
  pick.Nodes = many;
  EXPECT_EQ(Generate(pick, Options())["proxies"].size(), 40u);
  RuntimeOptions o = Options();
  platform::Pick awg = AwgPick(o);
  awg.Nodes = many;
  auto bridge = Generate(awg, o)["proxies"];
  EXPECT_EQ(json::Write(bridge), R"([{"name":"node","password":"bbbbbbbbbbbbbbbbbbbbbbbb","port":1080,)"
                                 R"("server":"127.0.0.1","type":"socks5","udp":true,"username":"pellora"}])");
}

TEST(RuntimeConfig, TunExclusions) {
  RuntimeOptions o = Options();
  o.TUN = true;
  platform::Pick pick = TrojanPick();
  pick.Nodes = {{"a", "", Outbound("10.0.0.5"), {}}, {"b", "", Outbound("n.example"), {}}};
  FakeResolver resolver;
  resolver.answers = {{"pellora.localhost", {"198.51.100.1"}},
                      {"pick.example", {"198.51.100.2", "2001:db8::2"}},
                      {"n.example", {"::ffff:198.51.100.2", "198.51.100.3"}}};
  auto config = Generate(pick, o, &resolver);
  const std::vector<std::string> excluded = {"127.0.0.1/32", "10.0.0.5/32", "198.51.100.1/32", "198.51.100.2/32",
                                             "198.51.100.3/32"};
  EXPECT_EQ(Strings(config["tun"]["route-exclude-address"]), excluded);
  auto rules = Strings(config["rules"]);
  ASSERT_EQ(rules.size(), 2 + excluded.size() + 1);
  for (std::size_t i = 0; i < excluded.size(); ++i) {
    EXPECT_EQ(rules[2 + i], "IP-CIDR," + excluded[i] + ",DIRECT,no-resolve");
  }
  EXPECT_EQ(config["log-level"], "debug");
  EXPECT_EQ(config["tun"]["enable"], true);

  // The bridge endpoint comes first; with TUN off it is the only exclusion.
  platform::Pick awg = AwgPick(o);
  EXPECT_EQ(Strings(Generate(awg, o)["tun"]["route-exclude-address"]),
            (std::vector<std::string>{"203.0.113.9/32", "127.0.0.1/32"}));
  o.TUN = false;
  auto off = Generate(awg, o);
  EXPECT_EQ(Strings(off["tun"]["route-exclude-address"]), std::vector<std::string>{"203.0.113.9/32"});
  EXPECT_EQ(off["tun"]["enable"], false);
  EXPECT_EQ(off["log-level"], "warning");
}

TEST(TunBypassIPs, ResolvesAtMostEightNamesInAFixedOrder) {
  RuntimeOptions o = Options();
  o.TUN = true;
  o.BlockAds = true;
  platform::Pick pick = TrojanPick();
  for (int i = 0; i < 8; ++i)
    pick.Nodes.push_back({"n" + std::to_string(i), "", Outbound("h" + std::to_string(i)), {}});
  pick.Nodes.push_back({"dup", "", Outbound("h0"), {}});
  FakeResolver resolver;
  for (int i = 0; i < 8; ++i) resolver.answers["h" + std::to_string(i)] = {"198.51.100." + std::to_string(10 + i)};
  auto got = tunBypassIPs(Context::Background(), pick, o, resolver.Bind());
  std::sort(resolver.asked.begin(), resolver.asked.end());
  EXPECT_EQ(resolver.asked, (std::vector<std::string>{"adblock.localhost", "h0", "h1", "h2", "h3", "h4",
                                                      "pellora.localhost", "pick.example"}));
  EXPECT_EQ(got, (std::vector<std::string>{"127.0.0.1", "198.51.100.10", "198.51.100.11", "198.51.100.12",
                                           "198.51.100.13", "198.51.100.14"}));
}

TEST(TunBypassIPs, EveryLookupGetsTheCallersContext) {
  RuntimeOptions o = Options();
  o.TUN = true;
  auto ctx = Context::Background().WithCancel();
  ctx.Cancel();
  FakeResolver resolver;
  auto text = RuntimeConfig(ctx, TrojanPick(), o, resolver.Bind());
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(resolver.asked.size(), 2u);  // the service domain and the pick's server
  EXPECT_EQ(resolver.ended, resolver.asked.size());
}

// Every member appears in ascending byte order, at every level.
bool Sorted(const nlohmann::ordered_json& v) {
  if (v.is_array()) return std::all_of(v.begin(), v.end(), Sorted);
  if (!v.is_object()) return true;
  std::string previous;
  for (const auto& [name, item] : v.items()) {
    if (!previous.empty() && name <= previous) return false;
    if (!Sorted(item)) return false;
    previous = name;
  }
  return true;
}

std::set<std::string> Members(const json::Value& object) {
  std::set<std::string> names;
  for (const auto& [name, item] : object.items()) names.insert(name);
  return names;
}

TEST(RuntimeConfig, EveryConfigurationHasExactlyTheTableMembers) {
  const std::set<std::string> kTop = {"allow-lan",
                                      "bind-address",
                                      "dns",
                                      "external-controller",
                                      "find-process-mode",
                                      "ipv6",
                                      "log-level",
                                      "mixed-port",
                                      "mode",
                                      "proxies",
                                      "proxy-groups",
                                      "rules",
                                      "secret",
                                      "tun"};
  const std::set<std::string> kTun = {
      "auto-detect-interface", "auto-route", "device", "dns-hijack", "enable", "mtu", "stack", "strict-route"};
  const std::set<std::string> kDns = {"enable", "enhanced-mode", "fake-ip-filter",          "fake-ip-range", "ipv6",
                                      "listen", "nameserver",    "proxy-server-nameserver", "respect-rules"};
  for (int bits = 0; bits < 64; ++bits) {
    RuntimeOptions o = Options();
    platform::Pick pick = TrojanPick();
    bool awg = bits & 1;
    if (awg) pick = AwgPick(o);
    o.TUN = bits & 2;
    o.Global = bits & 4;
    o.BlockAds = bits & 8;
    if (bits & 16) o.Apps = {"firefox"}, o.AppsMode = "white";
    if (bits & 32) o.Sites = {"a.com"}, o.SiteMode = "proxy", pick.Nodes = {{"a", "", Outbound("a.h"), {}}};
    FakeResolver resolver;
    auto text = RuntimeConfig(Context::Background(), pick, o, resolver.Bind());
    ASSERT_TRUE(text) << bits << ": " << text.error().text();
    EXPECT_EQ(text->find('\n'), std::string::npos) << bits;
    auto ordered = nlohmann::ordered_json::parse(*text);
    EXPECT_TRUE(Sorted(ordered)) << bits;
    auto config = *json::Parse(*text);
    auto top = kTop;
    if (o.BlockAds && !(awg && o.Global)) top.insert("rule-providers");
    EXPECT_EQ(Members(config), top) << bits;
    auto tun = kTun;
    if (o.TUN || awg) tun.insert("route-exclude-address");
    EXPECT_EQ(Members(config["tun"]), tun) << bits;
    EXPECT_EQ(Members(config["dns"]), kDns) << bits;
    EXPECT_EQ(config["mode"], o.Global ? "global" : "rule") << bits;
    EXPECT_EQ(config["external-controller"], "127.0.0.1:9090");
    EXPECT_EQ(Strings(config["dns"]["proxy-server-nameserver"]),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.1:9053"}));
    EXPECT_EQ(config["dns"]["nameserver"][0],
              o.BlockAds ? "https://adblock.localhost:9443/dns-query" : "https://127.0.0.1:9443/dns-query");
  }
}

}  // namespace
}  // namespace pellora::cores
