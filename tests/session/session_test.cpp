#include "session/session.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace pellora::session {
namespace {

using PickRecord = platform::Pick;
using TrafficRecord = platform::Traffic;

// Scripted doubles: each call is appended to a shared log and answers with
// the scripted result.
struct CallLog {
  std::mutex mu;
  std::vector<std::string> calls;
  void Add(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
};

class ScriptedBackend : public platform::Backend {
 public:
  explicit ScriptedBackend(CallLog& log) : log_(log) {}
  Result<PickRecord> pick = PickRecord{.Protocol = "vless", .Slot = "slot-1"};
  Result<> release = {};
  Result<> heartbeat = {};

  Result<> Heartbeat(const Context&, const std::string& slot, const platform::Device& device,
                     const TrafficRecord& t) override {
    log_.Add("heartbeat " + slot + " " + device.ID + " " + std::to_string(t.Upload) + "/" + std::to_string(t.Download));
    return heartbeat;
  }
  Result<PickRecord> Pick(const Context&, const std::string& key, const platform::Device&, bool google) override {
    log_.Add("pick " + key + (google ? " google" : ""));
    return pick;
  }
  Result<> Release(const Context&, const std::string& slot) override {
    log_.Add("release " + slot);
    return release;
  }

 private:
  CallLog& log_;
};

class ScriptedEngine : public platform::Engine {
 public:
  explicit ScriptedEngine(CallLog& log) : log_(log) {}
  Result<> start = {};
  Result<> stop = {};
  Result<TrafficRecord> traffic = TrafficRecord{.Upload = 10, .Download = 20};
  std::function<void(const Context&)> on_start;
  std::function<void(const Context&)> on_stop;

  Result<> Start(const Context& ctx, const PickRecord& pick) override {
    log_.Add("start " + pick.Slot);
    if (on_start) on_start(ctx);
    return start;
  }
  Result<> Stop(const Context& ctx) override {
    log_.Add("stop");
    if (on_stop) on_stop(ctx);
    return stop;
  }
  Result<TrafficRecord> Traffic(const Context&) override {
    log_.Add("traffic");
    return traffic;
  }

 private:
  CallLog& log_;
};

class SessionTest : public ::testing::Test {
 protected:
  CallLog log;
  ScriptedBackend backend{log};
  ScriptedEngine engine{log};
  Session session{backend, engine, platform::Device{.ID = "dev"}};
  Context ctx = Context::Background().WithTimeout(std::chrono::seconds(30));

  std::vector<std::string> TakeCalls() { return std::exchange(log.calls, {}); }
  static std::string Text(const Result<>& r) { return r ? "" : r.error().text(); }
};

using Calls = std::vector<std::string>;

TEST_F(SessionTest, ConnectRefusesUnusablePicksAndStaysIdle) {
  struct Case {
    const char* name;
    Result<PickRecord> pick;
    const char* want;
  } cases[] = {
      {"pick fails", Fail("service said no"), kSelectionFailed},
      {"fallback", PickRecord{.Protocol = "vless", .Slot = "s", .Fallback = "awg"}, kFallbackUnusable},
      {"no slot, not amneziawg", PickRecord{.Protocol = "vless"}, kFallbackUnusable},
      {"amneziawg with fallback", PickRecord{.Protocol = "amneziawg", .Fallback = "x"}, kFallbackUnusable},
  };
  for (auto& c : cases) {
    backend.pick = c.pick;
    EXPECT_EQ(Text(session.Connect(ctx, "key", true)), c.want) << c.name;
    EXPECT_EQ(session.State(), State::kIdle) << c.name;
    EXPECT_EQ(TakeCalls(), Calls{"pick key google"}) << c.name;  // no start, no release
  }
}

TEST_F(SessionTest, ConnectOnlyFromIdle) {
  ASSERT_TRUE(session.Connect(ctx, "k", false));
  EXPECT_EQ(session.State(), State::kConnected);
  TakeCalls();
  EXPECT_EQ(Text(session.Connect(ctx, "k", false)), kNotIdle);
  EXPECT_EQ(session.State(), State::kConnected);

  engine.stop = Fail("busy");
  ASSERT_FALSE(session.Disconnect(ctx));
  ASSERT_EQ(session.State(), State::kFault);
  TakeCalls();
  EXPECT_EQ(Text(session.Connect(ctx, "k", false)), kNotIdle);
  EXPECT_EQ(session.State(), State::kFault);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SessionTest, AmneziaWGPickWithoutSlotNeverCallsTheBackendAfterPick) {
  backend.pick = PickRecord{.Protocol = "amneziawg"};
  ASSERT_TRUE(session.Connect(ctx, "", false));
  EXPECT_EQ(session.State(), State::kConnected);
  EXPECT_TRUE(session.Heartbeat(ctx));
  EXPECT_TRUE(session.Disconnect(ctx));
  EXPECT_EQ(session.State(), State::kIdle);
  EXPECT_EQ(TakeCalls(), (Calls{"pick ", "start ", "traffic", "stop"}));
}

TEST_F(SessionTest, FailedStartIsCleanedUpAndReleasedOnce) {
  engine.start = Fail("core readiness failed");
  EXPECT_EQ(Text(session.Connect(ctx, "k", false)), "engine start failed: core readiness failed");
  EXPECT_EQ(session.State(), State::kIdle);
  EXPECT_EQ(TakeCalls(), (Calls{"pick k", "start slot-1", "stop", "release slot-1"}));
}

TEST_F(SessionTest, CleanupRunsUnderItsOwnDeadlineWhenTheCallerGaveUp) {
  auto caller = Context::Background().WithCancel();
  engine.on_start = [&](const Context&) { caller.Cancel(); };
  engine.start = Fail("canceled");
  bool stop_ctx_live = false;
  engine.on_stop = [&](const Context& c) { stop_ctx_live = !c.Done() && c.Deadline().has_value(); };
  EXPECT_FALSE(session.Connect(caller, "k", false));
  EXPECT_TRUE(stop_ctx_live);
  EXPECT_EQ(session.State(), State::kIdle);
}

TEST_F(SessionTest, FailedCleanupKeepsTheLeaseUntilDisconnectConfirms) {
  struct Case {
    const char* name;
    Result<> stop;
    Result<> release;
    const char* want;
    Calls calls;
  } cases[] = {
      {"stop fails", Fail("x"), {}, kCleanupRequired, {"pick k", "start slot-1", "stop"}},
      {"release fails", {}, Fail("x"), kReleasePending, {"pick k", "start slot-1", "stop", "release slot-1"}},
  };
  for (auto& c : cases) {
    engine.start = Fail("boom");
    engine.stop = c.stop;
    backend.release = c.release;
    EXPECT_EQ(Text(session.Connect(ctx, "k", false)), c.want) << c.name;
    EXPECT_EQ(session.State(), State::kFault) << c.name;
    EXPECT_EQ(TakeCalls(), c.calls) << c.name;

    // A later Disconnect retries both, without a last heartbeat.
    engine.stop = {};
    backend.release = {};
    EXPECT_TRUE(session.Disconnect(ctx)) << c.name;
    EXPECT_EQ(session.State(), State::kIdle) << c.name;
    EXPECT_EQ(TakeCalls(), (Calls{"stop", "release slot-1"})) << c.name;
  }
}

TEST_F(SessionTest, DisconnectSendsOneLastHeartbeatThenStopsThenReleases) {
  ASSERT_TRUE(session.Connect(ctx, "k", false));
  TakeCalls();
  EXPECT_TRUE(session.Disconnect(ctx));
  EXPECT_EQ(session.State(), State::kIdle);
  EXPECT_EQ(TakeCalls(), (Calls{"traffic", "heartbeat slot-1 dev 10/20", "stop", "release slot-1"}));
  EXPECT_TRUE(session.Disconnect(ctx));  // idle: no effect
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(SessionTest, LastHeartbeatErrorsDoNotStopTheDisconnect) {
  ASSERT_TRUE(session.Connect(ctx, "k", false));
  backend.heartbeat = Fail("backend HTTP 500");
  engine.traffic = Fail("no counters");
  TakeCalls();
  EXPECT_TRUE(session.Disconnect(ctx));
  EXPECT_EQ(TakeCalls(), (Calls{"traffic", "stop", "release slot-1"}));
}

TEST_F(SessionTest, FaultedDisconnectRetriesStopAndReleaseWithTheSameSlot) {
  ASSERT_TRUE(session.Connect(ctx, "k", false));
  engine.stop = Fail("still up");
  EXPECT_EQ(Text(session.Disconnect(ctx)), kStopNotConfirmed);
  EXPECT_EQ(session.State(), State::kFault);

  engine.stop = {};
  backend.release = Fail("timeout");
  EXPECT_EQ(Text(session.Disconnect(ctx)), kReleasePending);
  EXPECT_EQ(session.State(), State::kFault);

  backend.release = {};
  TakeCalls();
  EXPECT_TRUE(session.Disconnect(ctx));
  EXPECT_EQ(session.State(), State::kIdle);
  EXPECT_EQ(TakeCalls(), (Calls{"stop", "release slot-1"}));
}

TEST_F(SessionTest, HeartbeatNeedsAConnectedSessionAndCounters) {
  EXPECT_EQ(Text(session.Heartbeat(ctx)), kNotConnected);
  ASSERT_TRUE(session.Connect(ctx, "k", false));
  TakeCalls();

  EXPECT_TRUE(session.Heartbeat(ctx));
  EXPECT_EQ(TakeCalls(), (Calls{"traffic", "heartbeat slot-1 dev 10/20"}));

  backend.heartbeat = Fail("backend HTTP 410");
  EXPECT_EQ(Text(session.Heartbeat(ctx)), "backend HTTP 410");

  engine.traffic = Fail("core gone");
  EXPECT_EQ(Text(session.Heartbeat(ctx)), kTrafficUnavailable);
  EXPECT_EQ(TakeCalls(), (Calls{"traffic", "heartbeat slot-1 dev 10/20", "traffic"}));
}

TEST_F(SessionTest, StateNeverBlocksWhileConnectHoldsTheLock) {
  std::promise<void> started, release_start;
  auto gate = release_start.get_future().share();
  engine.on_start = [&](const Context&) {
    started.set_value();
    gate.wait();
  };
  auto connect = std::async(std::launch::async, [&] { return session.Connect(ctx, "k", false); });
  started.get_future().wait();

  EXPECT_EQ(session.State(), State::kConnecting);
  auto heartbeat = std::async(std::launch::async, [&] { return session.Heartbeat(ctx); });
  auto disconnect = std::async(std::launch::async, [&] { return session.Disconnect(ctx); });
  // Both wait for the lock; State keeps answering meanwhile.
  for (int i = 0; i < 100; ++i) ASSERT_EQ(session.State(), State::kConnecting);
  EXPECT_EQ(disconnect.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

  release_start.set_value();
  EXPECT_TRUE(connect.get());
  EXPECT_TRUE(disconnect.get());
  heartbeat.get();  // ran before or after the disconnect; either answer is valid
  EXPECT_EQ(session.State(), State::kIdle);
}

TEST(SessionState, NamesAreTheWireTexts) {
  EXPECT_EQ(ToString(State::kIdle), "idle");
  EXPECT_EQ(ToString(State::kConnecting), "connecting");
  EXPECT_EQ(ToString(State::kConnected), "connected");
  EXPECT_EQ(ToString(State::kStopping), "stopping");
  EXPECT_EQ(ToString(State::kFault), "fault");
}

}  // namespace
}  // namespace pellora::session
