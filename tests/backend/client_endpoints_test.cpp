// What each endpoint of the service client puts on the wire and how it reads
// the answer, as the emulator received and sent it.

#include <string>

#include "service_fixture.h"

namespace pellora::backend {
namespace {

using ClientEndpointsTest = ServiceTest;

// Spliced as text into the expected bodies below, so its values must match the fixture's device_
// and its members must stay in this order, which is not alphabetical.
const char* kDeviceJson = R"({"id":"windows-0123456789abcdef0123456789abcdef","name":"test-host","platform":"windows",)"
                          R"("app_version":"0.1.5","core":"mihomo"})";

TEST_F(ClientEndpointsTest, PickSendsSortedMembersAndDecodesTheAssignment) {
  auto pick = client().Pick(Context::Background(), "alpha-key", device_, true);
  ASSERT_TRUE(pick) << pick.error().text();
  // The body is compared as text, so member order and spacing count: the outer members are sorted
  // by name, while those inside "device" keep their own order.
  EXPECT_EQ(OnlyBody("/api/v1/pick"), std::string(R"({"caps":{"quic":true,"utls":true},"device":)") + kDeviceJson +
                                          R"(,"key":"alpha-key","require_google":true})");
  EXPECT_EQ(pick->ID, "de-1");  // the only default node tagged "google" that a personal key gets first
  EXPECT_FALSE(pick->Slot.empty());
  EXPECT_EQ(pick->Protocol, "shadowsocks");
  EXPECT_EQ(pick->ProviderDevice.HWID, "emu-hwid");
  ASSERT_FALSE(pick->Nodes.empty());
  // Config is searched as raw text, so this also relies on there being no space after the colon.
  EXPECT_NE(pick->Config.find("\"server\":\"127.0.0.1\""), std::string::npos);
}

TEST_F(ClientEndpointsTest, PickOptionsForwardsOnlyTheSelectionMembers) {
  struct Case {
    Options options;
    const char* rest;  // the whole body; "@" stands for the device
  };
  // The boolean public_pool turns caps.quic off and is not sent itself; the string "true" in the
  // third row has no such effect. strict_countries goes out even when false, so being present is
  // what counts, not being true. private_protocol and "unknown" are left out of the body.
  const Case cases[] = {
      {{{"target", "auto"}, {"country_priority", json::Value::array({"NL", "DE"})}, {"private_protocol", "amneziawg"}},
       R"({"caps":{"quic":true,"utls":true},"country_priority":["NL","DE"],"device":@,"key":"alpha-key",)"
       R"("require_google":false,"target":"auto"})"},
      {{{"public_pool", true}, {"random", true}, {"target", "auto"}},
       R"({"caps":{"quic":false,"utls":true},"device":@,"key":"alpha-key","random":true,"require_google":false,)"
       R"("target":"auto"})"},
      {{{"public_pool", "true"}, {"strict_countries", false}},
       R"({"caps":{"quic":true,"utls":true},"device":@,"key":"alpha-key","require_google":false,)"
       R"("strict_countries":false})"},
      {{{"exclude_services", json::Value::array({"Alpha Net"})}, {"exclude_names", true}, {"unknown", 1}},
       R"({"caps":{"quic":true,"utls":true},"device":@,"exclude_names":true,"exclude_services":["Alpha Net"],)"
       R"("key":"alpha-key","require_google":false})"},
  };
  for (const auto& c : cases) {
    // Clears the requests recorded for the row before, since OnlyBody expects a single pick.
    ASSERT_TRUE(net().Reset());
    auto pick = client().PickOptions(Context::Background(), "alpha-key", false, c.options, device_);
    ASSERT_TRUE(pick) << pick.error().text();
    std::string want = c.rest;
    // Replaces the first "@", so a row needs exactly one; with none, find gives npos and replace
    // throws std::out_of_range.
    want.replace(want.find('@'), 1, kDeviceJson);
    EXPECT_EQ(OnlyBody("/api/v1/pick"), want);
  }
}

TEST_F(ClientEndpointsTest, LeaseCallsSendTheirMembers) {
  // A real pick comes first because the emulator answers 404 to a heartbeat for a slot it does not
  // know.
  auto pick = client().Pick(Context::Background(), "alpha-key", device_, false);
  ASSERT_TRUE(pick);
  // 1 << 40 is 1099511627776, too large for 32 bits, and must reach the wire with all its digits.
  // Upload becomes bytes_up and Download bytes_down, which sorts first.
  const platform::Traffic traffic{.Upload = 1ull << 40, .Download = 7};
  ASSERT_TRUE(client().Heartbeat(Context::Background(), pick->Slot, device_, traffic));
  ASSERT_TRUE(client().Release(Context::Background(), pick->Slot));
  EXPECT_EQ(OnlyBody("/api/v1/heartbeat"), R"({"bytes_down":7,"bytes_up":1099511627776,"device_id":")" + device_.ID +
                                               R"(","slot_token":")" + pick->Slot + R"("})");
  EXPECT_EQ(OnlyBody("/api/v1/disconnect"), R"({"slot_token":")" + pick->Slot + R"("})");
}

TEST_F(ClientEndpointsTest, StringsAreEscapedByTheJsonRules) {
  ASSERT_EQ(Outcome(client().Check(Context::Background(), "<a&b>", device_)), "ok");
  EXPECT_EQ(OnlyBody("/api/v1/check"),
            std::string(R"({"device":)") + kDeviceJson + R"(,"key":"\u003ca\u0026b\u003e"})");
}

TEST_F(ClientEndpointsTest, CountriesKeyIsPercentEncoded) {
  SetWorld({{"keys", {{{"key", "my key&more"}, {"name", "spaced"}}}}});
  auto countries = client().Countries(Context::Background(), "my key&more");
  ASSERT_TRUE(countries) << countries.error().text();
  EXPECT_EQ(countries->size(), 3u);
  auto requests = Requests("/api/v1/countries");
  ASSERT_EQ(requests.size(), 1u);
  // The space becomes "+" and the ampersand "%26"; a bare "&" would end the value at "my key" and
  // start another query parameter.
  EXPECT_EQ(requests[0]["target"], "/api/v1/countries?key=my+key%26more");
}

TEST_F(ClientEndpointsTest, KeyCheckReadsMembersInAnyCase) {
  // Three spellings in one answer: "EXISTS", "vip" and "Name" must all reach their fields.
  Order({{"path", "/api/v1/check"}, {"body", R"({"EXISTS":true,"vip":true,"Name":"Алиса","bound_other":false})"}});
  auto check = client().Check(Context::Background(), "alpha-key", device_);
  ASSERT_TRUE(check) << check.error().text();
  EXPECT_TRUE(check->Exists);
  EXPECT_TRUE(check->VIP);
  EXPECT_EQ(check->Name, "Алиса");
}

TEST_F(ClientEndpointsTest, GetListsAndUpdateAnswer) {
  auto update = client().WindowsUpdate(Context::Background(), "0.1.5");
  ASSERT_TRUE(update) << update.error().text();
  EXPECT_EQ((*update)["latest"], "0.1.6");
  EXPECT_EQ(Requests("/api/v1/update")[0]["target"], "/api/v1/update?platform=windows&app_version=0.1.5");

  auto sites = client().RecommendedSites(Context::Background());
  ASSERT_TRUE(sites);
  EXPECT_EQ(*sites, (std::vector<std::string>{"gosuslugi.ru", "sberbank.ru", "yandex.ru"}));

  // Ordered after the first round, so that the calls above got the emulator's normal answers. A
  // null update reads as an empty object and a site answer without its list as an empty list;
  // neither is an error.
  Order({{"path", "/api/v1/update"}, {"body", "null"}});
  Order({{"path", "/api/ruapps"}, {"body", "{}"}});
  update = client().WindowsUpdate(Context::Background(), "0.1.5");
  ASSERT_TRUE(update);
  EXPECT_EQ(*update, json::Value::object());
  sites = client().RecommendedSites(Context::Background());
  ASSERT_TRUE(sites);
  EXPECT_TRUE(sites->empty());
}

// SendLogs: the last 262,144 bytes go to the log intake; when that fails, the
// last 6,000 of them go to the crash intake, whose result is the result.
TEST_F(ClientEndpointsTest, SendLogsCutsAndFallsBack) {
  // The 262,144-byte cut splits "é", whose second byte goes out as U+FFFD.
  const std::string log = std::string(999, 'A') + "é" + std::string(262143, 'B');
  // The log is 999 + 2 + 262143 = 263144 bytes, so the cut drops 1000: every "A" and the first
  // byte of "é". The orphaned second byte is replaced by the three bytes of U+FFFD, which makes
  // the sent text 262146 bytes long, slightly over the cut size.
  const std::string sent = "\xEF\xBF\xBD" + std::string(262143, 'B');
  struct Case {
    int winlogs_status;  // 0: normal answer
    int crash_status;
    const char* want;
  };
  // In the last row both intakes fail, and the error is the crash intake's 500, not the 503 that
  // came first.
  const Case cases[] = {{0, 0, "ok"}, {503, 0, "ok"}, {503, 500, "backend HTTP 500"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(net().Reset());
    if (c.winlogs_status) Order({{"path", "/api/v1/winlogs"}, {"status", c.winlogs_status}});
    if (c.crash_status) Order({{"path", "/api/v1/crash"}, {"status", c.crash_status}});
    EXPECT_EQ(Outcome(client().SendLogs(Context::Background(), log, device_)), c.want);
    auto winlogs = json::Parse(OnlyBody("/api/v1/winlogs"));
    ASSERT_TRUE(winlogs);
    EXPECT_EQ((*winlogs)["log"], sent);
    EXPECT_EQ((*winlogs)["app_version"], "0.1.5");
    EXPECT_EQ((*winlogs)["device_name"], "test-host");
    auto crash = Requests("/api/v1/crash");
    // The crash intake is contacted only after the log intake has failed, never in addition to a
    // success.
    ASSERT_EQ(crash.size(), c.winlogs_status ? 1u : 0u);
    if (crash.empty()) continue;
    auto body = json::Parse(crash[0]["body"].get<std::string>());
    ASSERT_TRUE(body);
    // The tail is all "B", so neither the replacement character nor any "A" may show up here.
    EXPECT_EQ((*body)["log"], std::string(6000, 'B'));
    EXPECT_EQ((*body)["device_id"], device_.ID);
  }
}

TEST_F(ClientEndpointsTest, ShortLogGoesWholeToTheCrashIntake) {
  // No status arrives at all here, so a broken connection must lead to the fallback just as a 503
  // does.
  Order({{"path", "/api/v1/winlogs"}, {"drop", true}});
  ASSERT_TRUE(client().SendLogs(Context::Background(), "{\"event\":\"x\"}\n", device_));
  auto body = json::Parse(OnlyBody("/api/v1/crash"));
  ASSERT_TRUE(body);
  // Far below 6,000 bytes, so nothing is cut, and the quotes and the newline survive the trip
  // through JSON.
  EXPECT_EQ((*body)["log"], "{\"event\":\"x\"}\n");
}

}  // namespace
}  // namespace pellora::backend
