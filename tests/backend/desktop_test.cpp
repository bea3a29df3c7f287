// The three routes of Desktop's Pick and its lease calls, against the
// emulator.

#include "backend/desktop.h"

#include "service_fixture.h"

namespace pellora::backend {
namespace {

// Selects the private route when the caller gives a key. The protocol has to be exactly this
// string; KeyRouteForwardsTheCallersOptions shows other values taking the key route.
const Options kPrivateOptions{{"target", "veesp-riga"}, {"private_protocol", "amneziawg"}};

// Each test builds its Desktop over the fixture's client, so the emulator's record shows which
// route a Pick took.
class DesktopTest : public ServiceTest {
 protected:
  // nullopt builds a Desktop with no options source at all, which differs from a source returning
  // empty Options. The lambda holds its own copy because the parameter is gone once Make returns.
  Desktop Make(std::optional<Options> options) const {
    if (!options) return Desktop(client());
    return Desktop(client(), [options] { return *options; });
  }
  json::Value PickBody() const {
    auto body = json::Parse(OnlyBody("/api/v1/pick"));
    EXPECT_TRUE(body);
    // A body that does not parse is recorded as a failure and read as null, instead of
    // dereferencing an empty result.
    return body ? *body : json::Value();
  }
};

TEST_F(DesktopTest, PublicRouteUsesAPublicAccessKeyAndThePublicPool) {
  // The caller's options, even naming the private server, are not used.
  Desktop desktop = Make(kPrivateOptions);
  // The empty key is what selects the public route; it wins over the private options and over the
  // google flag passed as true.
  auto pick = desktop.Pick(Context::Background(), "", device_, true);
  ASSERT_TRUE(pick) << pick.error().text();
  EXPECT_FALSE(pick->Slot.empty());
  // The public pool, not filtered for Google: the route sends require_google false.
  std::vector<std::string> pool;
  for (const auto& node : pick->Nodes) pool.push_back(node.ID);
  EXPECT_EQ(pool, (std::vector<std::string>{"de-1", "nl-1"}));
  // The request asks for a random node, so either member of the pool is a correct answer.
  EXPECT_TRUE(pick->ID == "de-1" || pick->ID == "nl-1") << pick->ID;

  auto access = json::Parse(OnlyBody("/api/v1/public/access"));
  ASSERT_TRUE(access);
  EXPECT_EQ(*access, json::Value({{"device_id", device_.ID}}));
  json::Value body = PickBody();
  // The key granted by the access call becomes the key of the pick, which ties the two requests
  // together.
  EXPECT_TRUE(body["key"].get<std::string>().starts_with("pub-"));
  EXPECT_EQ(body["caps"], json::Value({{"quic", false}, {"utls", true}}));
  EXPECT_EQ(body["target"], "auto");
  EXPECT_EQ(body["random"], true);
  EXPECT_EQ(body["require_google"], false);
  // public_pool shows up only through its effect, quic being false in caps; the member itself
  // stays off the wire.
  EXPECT_FALSE(body.contains("public_pool"));
  EXPECT_FALSE(body.contains("private_protocol"));
  EXPECT_EQ(Requests("/api/v1/private/awg").size(), 0u);
}

TEST_F(DesktopTest, PublicAccessMustGrantAPublicKey) {
  // The scope is compared with its case, so "Public" is refused even with a key. An empty key and
  // a missing one are refused alike.
  const char* answers[] = {R"({"access_key":"pub-1","scope":"Public"})", R"({"access_key":"","scope":"public"})",
                           R"({"scope":"public"})"};
  for (const char* answer : answers) {
    ASSERT_TRUE(net().Reset());
    Order({{"path", "/api/v1/public/access"}, {"body", answer}});
    EXPECT_EQ(Outcome(Make(std::nullopt).Pick(Context::Background(), "", device_, false)), kPublicAccessInvalid)
        << answer;
    // The grant is checked before the pick, so a bad one costs no second request.
    EXPECT_EQ(Requests("/api/v1/pick").size(), 0u);
  }
  ASSERT_TRUE(net().Reset());
  // A refusal by status keeps its own text and is not turned into kPublicAccessInvalid.
  Order({{"path", "/api/v1/public/access"}, {"status", 429}});
  EXPECT_EQ(Outcome(Make(std::nullopt).Pick(Context::Background(), "", device_, false)), "backend HTTP 429");
}

TEST_F(DesktopTest, PrivateRouteBuildsAnAmneziaWGPickWithoutLease) {
  auto pick = Make(kPrivateOptions).Pick(Context::Background(), "vip-key", device_, false);
  ASSERT_TRUE(pick) << pick.error().text();
  EXPECT_EQ(pick->Protocol, "amneziawg");
  EXPECT_EQ(pick->Country, "LV");
  EXPECT_EQ(pick->Service, "Личный сервер · Рига");
  // With no slot token there is no lease for the service to keep or end.
  EXPECT_TRUE(pick->Slot.empty());
  EXPECT_TRUE(pick->ID.empty());
  EXPECT_TRUE(pick->Fallback.empty());
  EXPECT_TRUE(pick->Nodes.empty());
  // The profile's five members in their order; its own country stays inside.
  EXPECT_EQ(pick->Config.substr(0, 9), R"({"uapi":")");
  EXPECT_NE(pick->Config.find(R"(","address":"10.66.0.2/32","dns":["10.66.0.1"],"mtu":1280,"country":"LV"})"),
            std::string::npos);
  // Compared as parsed JSON, so member order does not matter here, unlike in the check of Config.
  EXPECT_EQ(json::Parse(OnlyBody("/api/v1/private/awg")).value(),
            json::Value({{"device_id", device_.ID}, {"key", "vip-key"}}));
  EXPECT_EQ(Requests("/api/v1/pick").size(), 0u);
}

TEST_F(DesktopTest, PrivateRouteRefusals) {
  struct Case {
    const char* key;
    bool google;
    json::Value profile;  // null: the default world's profile
    const char* want;
    // Counts requests on all paths, so 0 means that the refusal came before anything was sent.
    std::size_t requests;
  };
  // Requiring Google conflicts with the private route before any call is made. An empty address or
  // a missing uapi decodes but fails the profile check, whereas a uapi of 5 already fails decoding
  // and so gives the general response error.
  const Case cases[] = {
      {"vip-key", true, nullptr, kGooglePrivateConflict, 0},
      {"vip-key", false, {{"uapi", "k=v"}, {"address", ""}, {"mtu", 1280}}, kPrivateProfileInvalid, 1},
      {"vip-key", false, {{"address", "10.0.0.2/32"}}, kPrivateProfileInvalid, 1},
      {"vip-key", false, {{"uapi", 5}}, "invalid backend response", 1},
      {"alpha-key", false, nullptr, "backend HTTP 403", 1},  // not entitled
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(net().Reset());
    if (!c.profile.is_null()) SetWorld({{"private_awg", c.profile}});
    EXPECT_EQ(Outcome(Make(kPrivateOptions).Pick(Context::Background(), c.key, device_, c.google)), c.want) << c.key;
    EXPECT_EQ(Requests("").size(), c.requests);
  }
}

TEST_F(DesktopTest, KeyRouteForwardsTheCallersOptions) {
  const Options wireguard{{"target", "veesp-riga"}, {"private_protocol", "wireguard"}};
  // A number where a string is expected is no error; it simply does not match the private
  // protocol.
  const Options numeric{{"target", "veesp-riga"}, {"private_protocol", 7}};
  for (const Options& options : {wireguard, numeric}) {
    ASSERT_TRUE(net().Reset());
    auto pick = Make(options).Pick(Context::Background(), "alpha-key", device_, false);
    ASSERT_TRUE(pick) << pick.error().text();
    json::Value body = PickBody();
    EXPECT_EQ(body["target"], "veesp-riga");
    EXPECT_FALSE(body.contains("private_protocol"));
    EXPECT_EQ(Requests("/api/v1/private/awg").size(), 0u);
  }
}

TEST_F(DesktopTest, KeyRouteWithoutOptionsSendsThePlainPick) {
  auto pick = Make(std::nullopt).Pick(Context::Background(), "alpha-key", device_, false);
  ASSERT_TRUE(pick) << pick.error().text();
  json::Value body = PickBody();
  EXPECT_EQ(body["caps"], json::Value({{"quic", true}, {"utls", true}}));
  std::vector<std::string> members;
  for (const auto& [name, value] : body.items()) members.push_back(name);
  // Exactly these four members: without an options source not even a target is sent.
  EXPECT_EQ(members, (std::vector<std::string>{"caps", "device", "key", "require_google"}));
}

TEST_F(DesktopTest, KeyRouteErrorsComeFromTheService) {
  struct Case {
    const char* key;
    const char* want;
  };
  const Case cases[] = {{"disabled-key", "backend HTTP 403"},
                        {"other-device-key", "backend HTTP 403"},
                        {"no-such-key", "backend HTTP 403"},
                        {"alpha-key", "ok"}};
  for (const auto& c : cases) {
    // Empty Options rather than nullopt, so the key route is also run with a source that has
    // nothing to forward.
    EXPECT_EQ(Outcome(Make(Options{}).Pick(Context::Background(), c.key, device_, false)), c.want) << c.key;
  }
}

TEST_F(DesktopTest, FallbackAmneziaIsRefusedUnlessGoogleIsRequired) {
  struct Case {
    const char* fallback;
    bool google;
    const char* want;
  };
  // The match is exact: "amnezia" is refused when Google is not required, while "Amnezia" passes
  // through unchanged.
  const Case cases[] = {
      {"amnezia", false, kPublicPoolUnavailable},
      {"amnezia", true, "ok"},
      {"Amnezia", false, "ok"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(net().Reset());
    // The answer holds nothing but the fallback, so the two "ok" rows also show that a pick
    // without slot or nodes is accepted.
    Order({{"path", "/api/v1/pick"}, {"body", json::Write({{"fallback", c.fallback}})}});
    auto pick = Make(std::nullopt).Pick(Context::Background(), "alpha-key", device_, c.google);
    EXPECT_EQ(Outcome(pick), c.want) << c.fallback;
    if (pick) {
      EXPECT_EQ(pick->Fallback, c.fallback);
    }
  }
  // An emptied public pool makes the emulator answer the fallback by itself.
  ASSERT_TRUE(net().Reset());
  // The empty key below takes the public route, so here the refusal is reached without a scripted
  // answer.
  SetWorld({{"nodes", json::Value::array()}});
  EXPECT_EQ(Outcome(Make(std::nullopt).Pick(Context::Background(), "", device_, false)), kPublicPoolUnavailable);
}

TEST_F(DesktopTest, HeartbeatAndReleaseKeepAndEndTheLease) {
  Desktop desktop = Make(std::nullopt);
  auto pick = desktop.Pick(Context::Background(), "alpha-key", device_, false);
  ASSERT_TRUE(pick) << pick.error().text();
  // The counters are given as upload, then download: 10 must arrive as bytes_up and 20 as
  // bytes_down.
  EXPECT_EQ(Outcome(desktop.Heartbeat(Context::Background(), pick->Slot, device_, {10, 20})), "ok");
  auto slots = net().Slots();
  ASSERT_TRUE(slots);
  ASSERT_EQ(slots->size(), 1u);
  EXPECT_EQ((*slots)[0]["bytes_up"], 10);
  EXPECT_EQ((*slots)[0]["bytes_down"], 20);
  EXPECT_EQ(Outcome(desktop.Release(Context::Background(), pick->Slot)), "ok");
  // Release ends the token for good, so a late heartbeat gets 404, and so does a second release,
  // which is therefore not a silent success.
  EXPECT_EQ(Outcome(desktop.Heartbeat(Context::Background(), pick->Slot, device_, {10, 20})), "backend HTTP 404");
  EXPECT_EQ(Outcome(desktop.Release(Context::Background(), pick->Slot)), "backend HTTP 404");
}

}  // namespace
}  // namespace pellora::backend
