#include "backend/records.h"

#include <gtest/gtest.h>

namespace pellora::backend {
namespace {

TEST(KeyCheck, ReadsNamesInAnyCaseAndWritesThePageNames) {
  KeyCheck check;
  ASSERT_TRUE(
      json::Decode(R"({"EXISTS": true, "vip": true, "Name": "Алиса", "BOUND_OTHER": true, "extra": 1})", check));
  EXPECT_TRUE(check.Exists);
  EXPECT_TRUE(check.VIP);
  EXPECT_TRUE(check.BoundOther);
  EXPECT_FALSE(check.Disabled);
  EXPECT_EQ(check.Name, "Алиса");
  EXPECT_EQ(json::Write(json::Value(check)),
            R"({"Exists":true,"Disabled":false,"Bound":false,"vip":true,"bound_other":true,"Name":"Алиса"})");

  KeyCheck mismatch;
  EXPECT_FALSE(json::Decode(R"({"exists": "yes"})", mismatch));
}

TEST(FreeProfile, WritesFiveMembersInOrderWithMissingDnsAsNull) {
  FreeProfile profile;
  ASSERT_TRUE(json::Decode(R"({"country": "LV", "mtu": 1280, "address": "10.0.0.2/32", "uapi": "k=v"})", profile));
  EXPECT_EQ(json::Write(json::Value(profile)),
            R"({"uapi":"k=v","address":"10.0.0.2/32","dns":null,"mtu":1280,"country":"LV"})");
  ASSERT_TRUE(json::Decode(R"({"dns": []})", profile));
  EXPECT_EQ(json::Value(profile)["dns"], json::Value::array());
  EXPECT_FALSE(json::Decode(R"({"mtu": "1280"})", profile));
}

TEST(CountryList, ReadsMembersInAnyCase) {
  CountryList list;
  ASSERT_TRUE(json::Decode(R"({"Countries": [{"CODE": "DE", "Flag": "x", "name": "Германия", "ping_ms": 38}]})", list));
  ASSERT_EQ(list.Countries.size(), 1u);
  EXPECT_EQ(list.Countries[0].Code, "DE");
  EXPECT_EQ(list.Countries[0].Ping, 38);
  EXPECT_EQ(json::Write(json::Value(list.Countries[0])), R"({"Code":"DE","Flag":"x","Name":"Германия","ping_ms":38})");
  EXPECT_FALSE(json::Decode(R"({"countries": {"code": "DE"}})", list));
  EXPECT_FALSE(json::Decode(R"({"countries": [{"ping_ms": 1.5}]})", list));
}

}  // namespace
}  // namespace pellora::backend
