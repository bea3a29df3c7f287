// Desktop as the session's Backend: a connection holds a real lease at the
// emulator while connected and frees it on disconnect; a private AmneziaWG
// pick runs without one.

#include "backend/desktop.h"
#include "service_fixture.h"
#include "session/session.h"

namespace pellora::backend {
namespace {

// The tunnel side: the engine of this program is not under test here, so it
// accepts every assignment and reports fixed counters.
class AcceptingEngine final : public platform::Engine {
 public:
  Result<> Start(const Context&, const platform::Pick& pick) override {
    started = pick;
    return {};
  }
  Result<> Stop(const Context&) override { return {}; }
  Result<platform::Traffic> Traffic(const Context&) override {
    return platform::Traffic{.Upload = 300, .Download = 700};
  }

  platform::Pick started;
};

using DesktopSessionTest = ServiceTest;

TEST_F(DesktopSessionTest, KeyRouteLeaseLivesFromConnectToDisconnect) {
  Desktop desktop(client(), [] { return Options{{"country_priority", json::Value::array({"NL"})}}; });
  AcceptingEngine engine;
  session::Session session(desktop, engine, device_);

  ASSERT_EQ(Outcome(session.Connect(Context::Background(), "alpha-key", false)), "ok");
  EXPECT_EQ(engine.started.ID, "nl-1");
  auto slots = net().Slots().value();
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0]["slot_token"], engine.started.Slot);

  ASSERT_EQ(Outcome(session.Heartbeat(Context::Background())), "ok");
  slots = net().Slots().value();
  EXPECT_EQ(slots[0]["bytes_up"], 300);
  EXPECT_EQ(slots[0]["bytes_down"], 700);

  ASSERT_EQ(Outcome(session.Disconnect(Context::Background())), "ok");
  EXPECT_EQ(session.State(), session::State::kIdle);
  EXPECT_EQ(net().Slots().value().size(), 0u);
  std::vector<std::string> paths;
  for (const auto& request : Requests("")) paths.push_back(request["path"].get<std::string>());
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/api/v1/pick", "/api/v1/heartbeat", "/api/v1/heartbeat", "/api/v1/disconnect"}));
}

TEST_F(DesktopSessionTest, PrivatePickRunsWithoutLease) {
  Desktop desktop(client(), [] { return Options{{"target", "veesp-riga"}, {"private_protocol", "amneziawg"}}; });
  AcceptingEngine engine;
  session::Session session(desktop, engine, device_);

  ASSERT_EQ(Outcome(session.Connect(Context::Background(), "vip-key", false)), "ok");
  EXPECT_EQ(engine.started.Protocol, "amneziawg");
  ASSERT_EQ(Outcome(session.Heartbeat(Context::Background())), "ok");
  ASSERT_EQ(Outcome(session.Disconnect(Context::Background())), "ok");
  std::vector<std::string> paths;
  for (const auto& request : Requests("")) paths.push_back(request["path"].get<std::string>());
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/v1/private/awg"}));
}

}  // namespace
}  // namespace pellora::backend
