#include "platform/records.h"

#include <gtest/gtest.h>

namespace pellora::platform {
namespace {

TEST(Records, DeviceWritesAllMembersInDeclaredOrderEvenEmpty) {
  Device d{.ID = "windows-0123", .Name = "<host>", .Platform = "windows", .AppVersion = "0.1.5"};
  EXPECT_EQ(json::Write(json::Value(d)),
            R"({"id":"windows-0123","name":"\u003chost\u003e","platform":"windows","app_version":"0.1.5","core":""})");
}

TEST(Records, DeviceNestedInAMapKeepsItsOwnOrder) {
  json::Value body = json::Map{{"key", "k"}, {"device", Device{.ID = "i"}}, {"caps", json::Map{{"utls", true}}}};
  EXPECT_EQ(
      json::Write(body),
      R"({"caps":{"utls":true},"device":{"id":"i","name":"","platform":"","app_version":"","core":""},"key":"k"})");
}

TEST(Records, PickReadsWireFormIgnoringUnknownAndLetterCase) {
  Pick p;
  ASSERT_TRUE(json::Decode(R"({
    "SUBSCRIPTION_ID": "s1", "protocol": "vless", "config_json": "{\"server\":\"a\"}",
    "slot_token": "tok", "Country": "NL", "service": "svc", "fallback": "", "unknown": [1, 2],
    "provider_device": {"hwid": "h", "ua": "u", "model": "m", "os": "o", "more": 1},
    "servers": [{"subscription_id": "n1", "country": "DE", "config_json": "{}", "tags": ["fast"]},
                {"subscription_id": "n2", "tags": null}]
  })",
                           p));
  EXPECT_EQ(p.ID, "s1");
  EXPECT_EQ(p.Country, "NL");
  EXPECT_EQ(p.Slot, "tok");
  EXPECT_EQ(p.ProviderDevice.HWID, "h");
  ASSERT_EQ(p.Nodes.size(), 2u);
  EXPECT_EQ(p.Nodes[0].Tags, std::vector<std::string>{"fast"});
  EXPECT_EQ(p.Nodes[1].ID, "n2");
  EXPECT_TRUE(p.Nodes[1].Tags.empty());
}

TEST(Records, PickRejectsMistypedMembers) {
  for (std::string_view bad : {
           R"({"config_json": {"server": "a"}})",
           R"({"servers": {"subscription_id": "n"}})",
           R"({"servers": [{"config_json": {}}]})",
           R"({"provider_device": "x"})",
           R"({"slot_token": 5})",
       }) {
    Pick p;
    EXPECT_FALSE(json::Decode(bad, p)) << bad;
  }
}

TEST(Records, PickRoundTrips) {
  Pick p{.ID = "s",
         .Protocol = "amneziawg",
         .Config = "{\"a\":1}",
         .Slot = "",
         .Country = "FI",
         .Nodes = {Node{.ID = "n", .Tags = {"x", "y"}}}};
  Pick back;
  ASSERT_TRUE(json::Decode(json::Write(json::Value(p)), back));
  EXPECT_EQ(json::Write(json::Value(back)), json::Write(json::Value(p)));
  EXPECT_EQ(json::Write(json::Value(p)).find("\"subscription_id\":\"s\",\"protocol\""), 1u);
}

}  // namespace
}  // namespace pellora::platform
