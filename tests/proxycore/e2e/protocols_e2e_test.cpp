// Every proxy protocol and stream layer carried by pellora-core: one core
// lists one proxy per combination (v2ray, the gRPC relay, ss-server,
// microsocks, danted on loopback) in the select group PROXY; each test
// selects one and fetches a page with curl through the mixed port, over
// HTTP CONNECT and SOCKS5, then checks the controller's view of a live
// connection through it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "proxycore/e2e/core_harness.h"
#include "proxycore/outbound/support/loopback_servers.h"
#include "proxycore/outbound/support/proxy_servers.h"

namespace pellora::testing {
namespace {

class CoreProtocolsTest : public ::testing::TestWithParam<Combo> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    servers_ = new ProxyServers;
    if (!servers_->Start(dir_->path(), setup_error_) && setup_error_.empty()) setup_error_ = "servers failed";
    destinations_ = new LoopbackServers;
    json::Value config = BaseConfig(0, 0);
    json::Value names = json::Value::array();
    config["proxies"] = json::Value::array();
    for (const Combo& combo : AllCombos()) {
      config["proxies"].push_back(servers_->Entry(combo, ComboName(combo)));
      names.push_back(ComboName(combo));
    }
    config["proxy-groups"] = {{{"name", "PROXY"}, {"type", "select"}, {"proxies", names}}};
    config["rules"] = {"MATCH,PROXY"};
    // The proxies' TLS certificates come from the servers' test CA.
    setenv("PELLORA_TESTNET_CA", servers_->certificate().ca_file.c_str(), 1);
    core_ = new CoreProcess(config);
    unsetenv("PELLORA_TESTNET_CA");
  }
  static void TearDownTestSuite() {
    delete core_;
    delete destinations_;
    delete servers_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    ASSERT_TRUE(core_->ready()) << core_->log();
  }

  static inline TempDir* dir_ = nullptr;
  static inline ProxyServers* servers_ = nullptr;
  static inline LoopbackServers* destinations_ = nullptr;
  static inline CoreProcess* core_ = nullptr;
  static inline std::string setup_error_;
};

TEST_P(CoreProtocolsTest, CurlThroughTheMixedPortAndTheControllerSeesIt) {
  const std::string name = ComboName(GetParam());
  auto selected = core_->Controller("PUT", "/proxies/PROXY", R"({"name":")" + name + R"("})");
  ASSERT_TRUE(selected);
  ASSERT_EQ(selected->status, 204);
  const std::string url = "http://127.0.0.1:" + std::to_string(destinations_->tcp_port()) + "/";
  for (const char* how : {"connect", "socks5"}) {
    ProgramResult r = core_->Curl(how, url);
    EXPECT_EQ(r.output, kPage) << how << "\n" << core_->log().substr(0, 4000);
  }

  RawClient client(core_->mixed_port());
  ASSERT_EQ(client.Socks5Connect("127.0.0.1", destinations_->tcp_port()), 0);
  const std::string payload(300, 'p');
  ASSERT_TRUE(client.Send(payload));
  ASSERT_EQ(client.Receive(payload.size()), payload) << core_->log().substr(0, 4000);
  json::Value list = core_->Connections();
  bool seen = false;
  for (const json::Value& c : list["connections"]) {
    if (c["metadata"]["sourcePort"] != std::to_string(client.local_port())) continue;
    seen = true;
    EXPECT_EQ(c["chains"], json::Value({name, "PROXY"}));
    EXPECT_EQ(c["rule"], "Match");
    EXPECT_EQ(c["upload"], payload.size());
    EXPECT_EQ(c["download"], payload.size());
  }
  EXPECT_TRUE(seen) << list.dump();
}

INSTANTIATE_TEST_SUITE_P(Servers, CoreProtocolsTest, ::testing::ValuesIn(AllCombos()),
                         [](const ::testing::TestParamInfo<Combo>& info) { return ComboName(info.param); });

}  // namespace
}  // namespace pellora::testing
