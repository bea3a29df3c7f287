// The contract between the desktop's configuration writer and the proxy
// core: the text RuntimeConfig writes for each row is read by the core's
// parser and run, unchanged, by the real pellora-core program; the core's
// controller, read through the desktop's own controller client, must then
// list the servers and the rules that the row's options ask for.
//
// Nothing is dialed: the servers of the picks are never contacted, and the
// ad list is already on disk, fresh, so the core does not fetch it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cores/controller.h"
#include "cores/runtime_config.h"
#include "cores/support/runtime_picks.h"
#include "endpoints/endpoints.h"
#include "proxycore/config/config.h"
#include "proxycore/e2e/core_harness.h"
#include "proxycore/outbound/support/child_process.h"

namespace pellora::cores {
namespace {

using namespace std::chrono_literals;
using pellora::testing::ChildProcess;
using pellora::testing::FreePort;
using pellora::testing::ReadFile;
using pellora::testing::TempDir;
using pellora::testing::WaitForTcpPort;
using pellora::testing::WriteFile;
using testing::AwgPick;
using testing::Options;
using testing::Outbound;
using testing::TrojanPick;
namespace coreconfig = proxycore::config;

// Nodes of every protocol the core carries, all on 127.0.0.1 port 1.
const std::string kShadowsocks =
    R"({"type":"shadowsocks","server":"127.0.0.1","server_port":1,"method":"aes-128-gcm","password":"p"})";
const std::string kVless =
    R"({"type":"vless","server":"127.0.0.1","server_port":1,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811"})";
const std::string kVmess =
    R"({"type":"vmess","server":"127.0.0.1","server_port":1,"uuid":"b831381d-6324-4d53-ad4f-8cda48b30811"})";

// The rules of rule mode as the controller lists them ("type,payload,proxy"):
// the service and its resolver always go direct, ahead of `rest`.
std::vector<std::string> RuleMode(std::vector<std::string> rest) {
  std::vector<std::string> rules = {"Domain," + endpoints::ServiceDomain() + ",DIRECT",
                                    "Domain," + endpoints::ServiceDnsHost() + ",DIRECT"};
  rules.insert(rules.end(), rest.begin(), rest.end());
  return rules;
}

// name → type, " (selected)" after the member the proxy group starts with;
// the controller lists proxies in no defined order.
using ProxyTable = std::map<std::string, std::string>;

ProxyTable Listed(const std::vector<ProxyInfo>& proxies) {
  ProxyTable table;
  for (const auto& p : proxies) table[p.Name] = p.Type + (p.Selected ? " (selected)" : "");
  return table;
}

// Writes `text` unchanged as the configuration in `home` and starts the core
// on it; nullptr when the core ends or its controller does not answer within
// 10 s. (The core e2e tests' CoreProcess rewrites the controller address of
// its configuration, so it cannot run the writer's text as it is.)
std::unique_ptr<ChildProcess> StartCore(const std::string& home, const std::string& text, uint16_t controller_port) {
  const std::string path = home + "/config.json";
  WriteFile(path, text);
  auto core = ChildProcess::Start({PELLORA_CORE_BINARY, "-d", home, "-f", path}, home + "/core.log");
  for (int i = 0; core && i < 100 && core->Running(); ++i) {
    if (WaitForTcpPort(controller_port, 100ms)) return core;
  }
  return nullptr;
}

struct Case {
  const char* name;
  std::function<void(platform::Pick&, RuntimeOptions&)> change;
  ProxyTable proxies;
  std::vector<std::string> rules;
};

void Check(const Case& c) {
  platform::Pick pick = TrojanPick();
  RuntimeOptions o = Options();
  c.change(pick, o);
  o.MixedPort = FreePort();
  o.ControllerPort = FreePort();
  auto text = RuntimeConfig(Context::Background(), pick, o);
  ASSERT_TRUE(text) << text.error().text();

  auto parsed = coreconfig::Parse(*text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  // Mode and process lookup do not show in the controller: application
  // rules match only when the core looks processes up.
  EXPECT_EQ(parsed->mode, o.Global ? coreconfig::Mode::kGlobal : coreconfig::Mode::kRule);
  if (!o.Global && !o.Apps.empty()) {
    EXPECT_NE(parsed->find_process_mode, coreconfig::FindProcessMode::kOff);
  }

  TempDir home;
  for (const auto& provider : parsed->rule_providers) {
    std::filesystem::path list = std::filesystem::path(home.path()) / provider.path;
    std::filesystem::create_directories(list.parent_path());
    WriteFile(list.string(), "ads.example\n");
  }
  auto core = StartCore(home.path(), *text, o.ControllerPort);
  const std::string log_path = home.path() + "/core.log";
  ASSERT_TRUE(core) << "the core did not start: " << ReadFile(log_path);

  auto controller = NewController(o.ControllerPort, o.Secret);
  ASSERT_TRUE(controller);
  auto ctx = Context::Background().WithTimeout(5s);
  auto proxies = controller->Proxies(ctx);
  ASSERT_TRUE(proxies) << proxies.error().text();
  EXPECT_EQ(Listed(*proxies), c.proxies);
  auto rules = controller->Rules(ctx);
  ASSERT_TRUE(rules) << rules.error().text();
  EXPECT_EQ(*rules, c.rules);
  // The core warns about any proxy entry it cannot use (and then lists it
  // all the same) and about anything else it had to skip.
  EXPECT_EQ(ReadFile(log_path), "");
}

TEST(RuntimeContract, TheCoreRunsWhatTheDesktopWrites) {
  const ProxyTable kTrojan = {{"node", "Trojan (selected)"}};
  const Case cases[] = {
      {"proxy mode", [](auto&, auto&) {}, kTrojan, RuleMode({"Match,,PROXY"})},
      {"ads blocked", [](auto&, auto& o) { o.BlockAds = true; }, kTrojan,
       RuleMode({"RuleSet,pellora-ads,REJECT", "Match,,PROXY"})},
      {"global mode leaves out ads, sites and applications",
       [](auto&, auto& o) {
         o.Global = o.BlockAds = true;
         o.AppsMode = "white", o.Apps = {"firefox"};
         o.SiteMode = "proxy", o.Sites = {"a.com"};
       },
       kTrojan,
       {"Match,,PROXY"}},
      {"listed applications bypass the tunnel",
       [](auto&, auto& o) {
         o.Apps = {"telegram-desktop", "firefox"};
       },
       kTrojan, RuleMode({"ProcessName,telegram-desktop,DIRECT", "ProcessName,firefox,DIRECT", "Match,,PROXY"})},
      {"only listed applications use the tunnel", [](auto&, auto& o) { o.AppsMode = "white", o.Apps = {"firefox"}; },
       kTrojan, RuleMode({"ProcessName,firefox,PROXY", "Match,,DIRECT"})},
      {"listed sites bypass the tunnel",
       [](auto&, auto& o) {
         o.SiteMode = "direct", o.Sites = {" Example.COM ", "b.org"};
       },
       kTrojan, RuleMode({"DomainSuffix,example.com,DIRECT", "DomainSuffix,b.org,DIRECT", "Match,,PROXY"})},
      {"only listed sites use the tunnel", [](auto&, auto& o) { o.SiteMode = "proxy", o.Sites = {"a.com"}; }, kTrojan,
       RuleMode({"DomainSuffix,a.com,PROXY", "Match,,DIRECT"})},
      {"ads, listed sites direct and only listed applications",
       [](auto&, auto& o) {
         o.BlockAds = true;
         o.SiteMode = "direct", o.Sites = {"b.org"};
         o.AppsMode = "white", o.Apps = {"firefox"};
       },
       kTrojan,
       RuleMode(
           {"RuleSet,pellora-ads,REJECT", "DomainSuffix,b.org,DIRECT", "ProcessName,firefox,PROXY", "Match,,DIRECT"})},
      {"alternative servers, the pick's own first",
       [](auto& p, auto&) {
         p.ID = "b";
         p.Nodes = {{"a", "de", kShadowsocks, {}},
                    {"b", "nl", Outbound("127.0.0.1"), {}},
                    {"c", "fi", kVless, {}},
                    {"d", "se", kVmess, {}}};
       },
       {{"b", "Trojan (selected)"}, {"a", "Shadowsocks"}, {"c", "Vless"}, {"d", "Vmess"}},
       RuleMode({"Match,,PROXY"})},
      {"AmneziaWG bridge with ads blocked",
       [](auto& p, auto& o) {
         p = AwgPick(o);  // the server at 203.0.113.9
         o.BlockAds = true;
       },
       {{"node", "Socks5 (selected)"}},
       RuleMode({"IPCIDR,203.0.113.9/32,DIRECT", "RuleSet,pellora-ads,REJECT", "Match,,PROXY"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Check(c);
  }
}

}  // namespace
}  // namespace pellora::cores
