// The emulator's service behaviour that later end-to-end tests rely on:
// leases that expire without heartbeats, key verdicts and binding, and the
// files and check endpoints on the testnet names.

#include <thread>

#include "service_fixture.h"

namespace pellora::backend {
namespace {

using namespace std::chrono_literals;
using EmulatorTest = ServiceTest;

TEST_F(EmulatorTest, SlotExpiresWithoutHeartbeats) {
  SetWorld({{"slot_ttl_ms", 1000}});
  auto pick = client().Pick(Context::Background(), "alpha-key", device_, false);
  ASSERT_TRUE(pick) << pick.error().text();
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(Outcome(client().Heartbeat(Context::Background(), pick->Slot, device_, {})), "ok") << i;
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(Outcome(client().Heartbeat(Context::Background(), pick->Slot, device_, {})), "backend HTTP 404");
  EXPECT_EQ(net().Slots().value().size(), 0u);
}

TEST_F(EmulatorTest, HeartbeatFromAnotherDeviceIsRefused) {
  auto pick = client().Pick(Context::Background(), "alpha-key", device_, false);
  ASSERT_TRUE(pick);
  platform::Device other = device_;
  other.ID = "windows-ffffffffffffffffffffffffffffffff";
  EXPECT_EQ(Outcome(client().Heartbeat(Context::Background(), pick->Slot, other, {})), "backend HTTP 403");
}

TEST_F(EmulatorTest, KeyVerdictsFollowBindingAndRebind) {
  auto verdict = [&](const char* key) {
    auto check = client().Check(Context::Background(), key, device_);
    return check ? json::Write(json::Value(*check)) : check.error().text();
  };
  EXPECT_EQ(verdict("alpha-key"),
            R"({"Exists":true,"Disabled":false,"Bound":false,"vip":false,"bound_other":false,"Name":"Алиса"})");
  ASSERT_TRUE(client().Pick(Context::Background(), "alpha-key", device_, false));  // binds the key
  EXPECT_EQ(verdict("alpha-key"),
            R"({"Exists":true,"Disabled":false,"Bound":true,"vip":false,"bound_other":false,"Name":"Алиса"})");
  EXPECT_EQ(verdict("disabled-key"),
            R"({"Exists":true,"Disabled":true,"Bound":false,"vip":false,"bound_other":false,"Name":"Отключённый"})");
  EXPECT_EQ(verdict("nope"),
            R"({"Exists":false,"Disabled":false,"Bound":false,"vip":false,"bound_other":false,"Name":""})");
  EXPECT_EQ(verdict("other-device-key"),
            R"({"Exists":true,"Disabled":false,"Bound":false,"vip":false,"bound_other":true,"Name":"Чужой"})");

  EXPECT_EQ(Outcome(client().Pick(Context::Background(), "other-device-key", device_, false)), "backend HTTP 403");
  ASSERT_EQ(Outcome(client().Rebind(Context::Background(), "other-device-key", device_)), "ok");
  EXPECT_EQ(Outcome(client().Pick(Context::Background(), "other-device-key", device_, false)), "ok");
  EXPECT_EQ(Outcome(client().Rebind(Context::Background(), "disabled-key", device_)), "backend HTTP 403");
}

TEST_F(EmulatorTest, CountriesFollowTheKeysPool) {
  auto codes = [&](const char* key) {
    auto countries = client().Countries(Context::Background(), key);
    std::string out;
    for (const auto& c : countries.value()) out += c.Code + " ";
    return out;
  };
  EXPECT_EQ(codes(""), "DE NL ");
  EXPECT_EQ(codes("alpha-key"), "DE NL FI ");
  EXPECT_EQ(Outcome(client().Countries(Context::Background(), "nope")), "server_rejected");
}

TEST_F(EmulatorTest, ServesFilesAndCheckEndpointsOnTestnetNames) {
  http::Client http;
  auto fetch = [&](const std::string& url) {
    http::Request request;
    request.url = url;
    request.ca_file = net().ca_file();
    request.proxy = http::ProxyUse::kNone;
    return http.Do(Context::Background().WithTimeout(5s), request).value();
  };
  for (const auto& url : endpoints::ConnectivityCheckURLs()) EXPECT_EQ(fetch(url).status, 204) << url;
  EXPECT_EQ(fetch(endpoints::DelayTestURL()).status, 204);
  auto ads = fetch(endpoints::ServiceBaseURL() + "/assets/dns/ad-domains.txt");
  EXPECT_EQ(ads.status, 200);
  EXPECT_EQ(ads.body, "ads.localhost\ntracker.localhost\n");
  auto pack = fetch(endpoints::ServiceBaseURL() + "/assets/halloween/v7.zip");
  EXPECT_EQ(pack.status, 200);
  EXPECT_EQ(pack.body.substr(0, 4), "PK\x03\x04");  // the pack the build draws
  EXPECT_EQ(fetch(endpoints::ServiceBaseURL() + "/nothing-here").status, 404);
}

}  // namespace
}  // namespace pellora::backend
