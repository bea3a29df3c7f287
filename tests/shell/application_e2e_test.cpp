// The application driven through its bound functions, as the page drives
// it: the service emulator, the real engine with the testnet core, a real
// ss-server as the node, and the system proxy in a GSettings keyfile.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "../desktop/engine_fixture.h"
#include "endpoints/endpoints.h"
#include "shell/application.h"
#include "shell/page_bridge.h"

namespace pellora::shell {
namespace {

using namespace std::chrono_literals;

// Polls `ready` every 5 ms for up to `limit`.
bool Eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 15s) {
  // The steady clock keeps a change of the system time from stretching or cutting the wait. The
  // condition is tested before the deadline, so it runs at least once even with a limit of zero.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Each test calls Start itself, so it can change the emulator's world or the set-up first. The
// helpers below reach the application through Call, by the names the page uses, and read the event
// log from its file; only StartSampling, Shutdown and SetCloseWindow are called on the object
// directly.
class ApplicationTest : public desktop::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    json::Value world = json::Value::object();
    // Two nodes in different countries: a provider change needs a second service to move to.
    world["nodes"] = {SsNode("a", "DE"), SsNode("b", "NL")};
    SetWorld(world);
  }
  void TearDown() override {
    // The pointer is empty when Start failed or a test dropped the application itself.
    if (app_) (void)Call("vpnStatus");  // the application is still usable
    bindings_.clear();
    app_.reset();
    // Asked only after the application is destroyed, so it also covers a test that ends without
    // disconnecting.
    EXPECT_FALSE(CoreRuns()) << "a core outlived the application";
  }

  // Builds the application; `tweak` adjusts the set-up first.
  void Start(const std::function<void(ApplicationSetup&)>& tweak = {}) {
    auto client = backend::Client::New(endpoints::ServiceBaseURL());
    ASSERT_TRUE(client);
    // These defaults stand for a process that already has its rights and finds no decoration pack.
    // Tests of the elevated restart and of the decoration replace the matching functions through
    // `tweak`.
    ApplicationSetup setup{.Dir = dir_,
                           .Engine = Setup(),
                           .Client = std::move(*client),
                           .LoadDecoration = [](const Context&, const std::filesystem::path&) -> Result<json::Value> {
                             return Fail("decoration_unavailable");
                           },
                           .Elevated = [] { return true; },
                           .Elevate = []() -> Result<> { return {}; }};
    // The tweak must come before the move below: a change to `setup` after it would not reach the
    // application.
    if (tweak) tweak(setup);
    app_ = std::make_unique<Application>(std::move(setup));
    bindings_ = BindPage(*app_);
  }

  // Calls a bound function with the page's arguments.
  Result<json::Value> Call(const std::string& name, json::Value args = json::Value::array()) {
    // Arguments travel as one JSON array in call order, so a function without parameters gets an
    // empty array.
    for (const auto& binding : bindings_) {
      if (binding.Name == name) return binding.Call(args);
    }
    ADD_FAILURE() << "no bound function " << name;
    return Fail("unbound");
  }
  json::Value Status() { return *Call("vpnStatus"); }
  std::string State() { return Status()["state"].get<std::string>(); }

  // Saves the preferences the page shows, changed by `change`.
  void SavePrefs(const std::function<void(json::Value&)>& change) {
    // The whole object is read, changed and written back, so members that `change` leaves alone
    // keep their saved values from one call to the next.
    json::Value prefs = *Call("loadSettings");
    change(prefs);
    auto saved = Call("saveSettings", json::Value::array({prefs}));
    ASSERT_TRUE(saved) << saved.error().text();
  }

  // Submits a task and polls its reply, as the page does.
  json::Value Task(const std::string& name, const std::string& argument = "\"\"") {
    // runTask only hands back a number; the outcome is fetched under it with taskResult, as
    // `done`, `error` and `value`. The argument is JSON text, so a string brings its own quotes,
    // and the default is an empty JSON string.
    auto number = Call("runTask", json::Value::array({name, argument}));
    EXPECT_TRUE(number) << number.error().text();
    json::Value reply;
    EXPECT_TRUE(Eventually([&] {
      reply = *Call("taskResult", json::Value::array({number ? number->get<int64_t>() : -1}));
      return reply["done"].get<bool>();
    }));
    return reply;
  }

  // Presses the power button and waits until the action has ended.
  void Click() {
    ASSERT_TRUE(Call("toggleVPN"));
    // toggleVPN only starts the action. `busy` falls on success and failure alike, so callers
    // check the state themselves. The wait relies on `busy` being set by the time toggleVPN
    // returns; otherwise the first poll could take the old status for the finished one.
    ASSERT_TRUE(Eventually([&] { return !Status()["busy"].get<bool>(); }, 70s));
  }
  void ConnectWithKey() {
    SavePrefs([](json::Value& p) { p["key"] = "alpha-key"; });
    Click();
    ASSERT_EQ(State(), "connected") << Status()["message"];
  }

  // The texts of the event log, oldest first.
  std::vector<std::string> Events() const {
    std::ifstream in(dir_ / kEventLogFile);
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
      // A line that does not parse is skipped, so reading while the application is still writing
      // does not fail the test. A missing file gives an empty list.
      auto parsed = json::Parse(line);
      if (parsed) texts.push_back((*parsed)["event"].get<std::string>());
    }
    return texts;
  }
  std::vector<std::string> EventsStartingWith(std::string_view prefix) const {
    std::vector<std::string> found;
    for (auto& text : Events()) {
      if (text.starts_with(prefix)) found.push_back(text);
    }
    return found;
  }

  // Members are destroyed in reverse order, so the bindings, which were made from a reference to
  // the application, go before it here too.
  std::unique_ptr<Application> app_;
  std::vector<Binding> bindings_;
};

TEST_F(ApplicationTest, ConnectAndDisconnectThroughThePowerButton) {
  Start();
  SavePrefs([](json::Value& p) { p["key"] = "alpha-key"; });
  EXPECT_EQ(State(), "idle");
  // Two quick clicks: one connect. The states are watched as the page
  // polls them, only faster.
  ASSERT_TRUE(Call("toggleVPN"));
  // This call succeeds as well but starts nothing while the first is under way; the single pick
  // request and the single connect_attempt below show it.
  ASSERT_TRUE(Call("toggleVPN"));
  std::vector<std::string> seen{"idle"};
  ASSERT_TRUE(Eventually([&] {
    json::Value s = Status();
    // Only changes are recorded, so any number of polls in one state adds one entry: idle,
    // connecting, connecting, connected becomes three.
    if (s["state"] != seen.back()) seen.push_back(s["state"].get<std::string>());
    return !s["busy"].get<bool>();
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"idle", "connecting", "connected"}));
  EXPECT_EQ(Requests("/api/v1/pick").size(), 1u);

  json::Value status = Status();
  const std::string service = status["service"].get<std::string>();
  EXPECT_EQ(status["message"], "");
  EXPECT_EQ(status["free"], false);
  ASSERT_TRUE(status["nodes"].is_array());
  EXPECT_EQ(status["nodes"].size(), 2u);
  EXPECT_EQ(status["speed"], 0);
  // The count starts with the connection: at most 1 right after it, then it must be seen to
  // advance.
  EXPECT_LE(status["elapsed"].get<int64_t>(), 1);
  EXPECT_TRUE(Eventually([&] { return Status()["elapsed"].get<int64_t>() >= 1; }, 3s));
  EXPECT_EQ(EventsStartingWith("connect"),
            (std::vector<std::string>{
                "connect_attempt: tun=false free=false tunmode=rules", "connected",
                "connected: service=" + service + " country=" + status["country"].get<std::string>() + " free=false"}));

  // Traffic flows through the mixed port the page is told of.
  json::Value port = Task("mixedPort");
  ASSERT_EQ(port["error"], "");
  EXPECT_NE(CurlThrough(port["value"]["port"].get<int64_t>()).find("recommended_domains"), std::string::npos);
  // Asked after the request through the port, whose answer is what makes the download count rise
  // above zero.
  json::Value conns = Task("conns");
  EXPECT_EQ(conns["error"], "");
  EXPECT_GT(conns["value"]["download"].get<uint64_t>(), 0u);

  Click();
  EXPECT_EQ(State(), "idle");
  EXPECT_EQ(Status()["elapsed"], 0);
  EXPECT_EQ(Events().back(), "disconnected");
  // The proxy the user had before connecting is back in place.
  EXPECT_EQ(*winhost::QueryProxy(), desktop::testing::kUserProxy);
  EXPECT_EQ(Task("conns")["error"], kTaskFailed);  // nothing to list while disconnected
}

TEST_F(ApplicationTest, RefusedAndFailedConnects) {
  // `attempted` separates the two kinds of failure: a refusal decided from the preferences alone
  // leaves no event, while a real attempt logs its start and its failure.
  struct Case {
    const char* name;
    std::function<void(json::Value&)> prefs;
    const char* message;
    bool attempted;
  };
  const Case cases[] = {
      {"google without a key", [](json::Value& p) { p["google"] = true; }, kGoogleNeedsKeyMessage, false},
      {"google in free mode",
       [](json::Value& p) {
         // A key is present here, yet free mode gives the same refusal as having none.
         p["google"] = true;
         p["key"] = "alpha-key";
         p["free"] = true;
       },
       kGoogleNeedsKeyMessage, false},
      {"unknown key", [](json::Value& p) { p["key"] = "no-such-key"; }, kConnectFailedMessage, true},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows across the cases, so each one looks only at the lines added after this count.
    const auto before = Events().size();
    SavePrefs([&](json::Value& p) {
      // Saved preferences outlive a case. Without this reset, `free` and `google` from the second
      // case would still be set in the third, which would then be refused before it reached the
      // service.
      p["key"] = "";
      p["free"] = false;
      p["google"] = false;
      c.prefs(p);
    });
    Click();
    EXPECT_EQ(State(), "idle");
    EXPECT_EQ(Status()["message"], c.message);
    std::vector<std::string> events = Events();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    if (!c.attempted) {
      EXPECT_EQ(events, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "connect_attempt: tun=false free=false tunmode=rules");
    EXPECT_TRUE(events[1].starts_with("connect_failed: ")) << events[1];
    // The prefix must be followed by a reason, not stand alone.
    EXPECT_GT(events[1].size(), std::string("connect_failed: ").size());
  }
  // One request for three clicks: only the unknown key got as far as the service.
  EXPECT_EQ(Requests("/api/v1/pick").size(), 1u);
}

TEST_F(ApplicationTest, AClickInFaultDisconnects) {
  Start();
  ConnectWithKey();
  // The service refuses the release: the lease stays owed.
  Order({{"path", "/api/v1/disconnect"}, {"status", 500}});
  Click();
  EXPECT_EQ(State(), "fault");
  EXPECT_EQ(Status()["message"], kDisconnectFailedMessage);
  EXPECT_EQ(Events().back(), "disconnect_failed: lease release pending");
  // The core is stopped even though the service refused the release, so a fault here means an owed
  // lease and not a running tunnel.
  EXPECT_FALSE(CoreRuns());

  // The next click retries the disconnect; it does not connect.
  Click();
  // The refusal ordered above still holds, so the second click fails in the same way: two release
  // requests and two failure events, but still one pick and one connect attempt.
  EXPECT_EQ(Requests("/api/v1/disconnect").size(), 2u);
  EXPECT_EQ(Requests("/api/v1/pick").size(), 1u);
  EXPECT_EQ(EventsStartingWith("disconnect_failed").size(), 2u);
  EXPECT_EQ(EventsStartingWith("connect_attempt").size(), 1u);
}

TEST_F(ApplicationTest, ProviderChangeExcludesTheOldService) {
  Start();
  EXPECT_EQ(Task("provider")["error"], kTaskFailed);  // not connected
  ConnectWithKey();
  const std::string first = Status()["service"].get<std::string>();

  EXPECT_EQ(Task("provider")["error"], "");
  // The task's reply does not mean that the new connection stands. Both conditions are needed,
  // since `connected` alone could still describe the old connection.
  ASSERT_TRUE(Eventually([&] { return State() == "connected" && !Status()["busy"].get<bool>(); }, 70s));
  EXPECT_NE(Status()["service"], first);
  const json::Value picks = Requests("/api/v1/pick");
  ASSERT_EQ(picks.size(), 2u);
  // The emulator keeps each request body as text, so it is parsed before its members are compared.
  auto body = [&](std::size_t i) { return *json::Parse(picks[i]["body"].get<std::string>()); };
  EXPECT_FALSE(body(0).contains("exclude_services"));
  // The first pick had nothing to exclude; the second names the service just left, which leaves
  // the other node of the two.
  EXPECT_EQ(body(1)["exclude_services"], json::Value::array({first}));
  EXPECT_EQ(body(1)["exclude_names"], true);
  Click();
  EXPECT_EQ(State(), "idle");
}

TEST_F(ApplicationTest, HeartbeatEveryFifteenthConnectedTick) {
  // At 20 ms a tick, fifteen ticks take about 300 ms, so a heartbeat falls well within the waits
  // below.
  Start([](ApplicationSetup& s) { s.SampleEvery = 20ms; });
  app_->StartSampling();
  // About 20 ticks pass here, more than fifteen, so a heartbeat counted from idle ticks would have
  // been sent by now.
  std::this_thread::sleep_for(400ms);  // ticks while idle send nothing
  EXPECT_EQ(Requests("/api/v1/heartbeat").size(), 0u);
  ConnectWithKey();
  EXPECT_TRUE(Eventually([&] { return Requests("/api/v1/heartbeat").size() >= 1; }, 10s));
  const json::Value beat = *json::Parse(Requests("/api/v1/heartbeat")[0]["body"].get<std::string>());
  EXPECT_FALSE(beat["slot_token"].get<std::string>().empty());

  Order({{"path", "/api/v1/heartbeat"}, {"status", 503}});
  EXPECT_TRUE(Eventually([&] { return !EventsStartingWith("heartbeat_failed").empty(); }, 10s));

  // The window closes while connected: the tunnel goes and the slot is
  // released before the program ends.
  app_->Shutdown();
  // Read without polling: Shutdown must have finished the disconnect by the time it returns.
  EXPECT_EQ(State(), "idle");
  EXPECT_FALSE(CoreRuns());
  EXPECT_EQ(Requests("/api/v1/disconnect").size(), 1u);
  EXPECT_TRUE(EventsStartingWith("shutdown_cleanup_pending").empty());
}

TEST_F(ApplicationTest, TunWithoutRightsRestartsElevated) {
  std::atomic<int> asked{0};
  std::atomic<bool> granted{false};
  Start([&](ApplicationSetup& s) {
    s.Elevated = [] { return false; };
    s.Elevate = [&]() -> Result<> {
      ++asked;
      // An errno of ECANCELED plays the user declining the request for rights.
      if (!granted) return Fail(Error::FromErrno(ECANCELED));
      return {};
    };
  });
  std::atomic<int> closed{0};
  app_->SetCloseWindow([&] { ++closed; });
  SavePrefs([](json::Value& p) {
    p["tun"] = true;
    p["key"] = "alpha-key";
  });
  // The refusal comes back from the call itself, not through the status, and leaves nothing busy,
  // so the button can be pressed again.
  auto declined = Call("toggleVPN");
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().text(), kAdministratorRequired);
  EXPECT_EQ(Status()["busy"], false);
  EXPECT_EQ(State(), "idle");

  granted = true;
  EXPECT_TRUE(Call("toggleVPN"));
  // One request for rights per click, 1 + 1 = 2, but only the granted one closes the window. This
  // instance stays idle and asks for no node.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(State(), "idle");
  EXPECT_TRUE(Requests("/api/v1/pick").empty());
}

TEST_F(ApplicationTest, PageTasksAndTheirFailures) {
  json::Value world = json::Value::object();
  world["update"] = {{"latest", "0.1.5"}, {"url", "https://pellora.localhost:8443/download/win"}};
  SetWorld(world);
  Start();
  SavePrefs([](json::Value& p) { p["key"] = "alpha-key"; });

  json::Value checked = Task("checkKey", R"("alpha-key")");
  EXPECT_EQ(checked["error"], "");
  EXPECT_EQ(checked["value"]["Exists"], true);
  const std::string name = checked["value"]["Name"].get<std::string>();
  // Checking a key also stores the name the service gave for it.
  EXPECT_EQ((*Call("loadSettings"))["keyName"], name);
  // One byte above the 2,048 that the preferences allow for a key.
  EXPECT_EQ(Task("checkKey", json::Write(std::string(2049, 'k')))["error"], kTaskFailed);

  json::Value update = Task("openUpdate");
  // A failed task can still carry a value: here it tells that the server answered but offered no
  // update.
  EXPECT_EQ(update["error"], kTaskFailed);
  EXPECT_EQ(update["value"]["available"], false);
  EXPECT_EQ(update["value"]["serverReached"], true);
  // Task names are matched by case: `conns` exists, `Conns` does not.
  EXPECT_EQ(Task("Conns")["error"], kTaskFailed);
  EXPECT_EQ(Task("mixedPort")["value"], json::Value({{"port", 0}}));
  json::Value countries = Task("countries")["value"];
  ASSERT_EQ(countries.size(), 2u);  // those of the world's nodes
  EXPECT_EQ(countries[0]["Code"], "DE");

  SavePrefs([](json::Value& p) { p["free"] = true; });
  EXPECT_EQ(Task("countries")["value"], json::Value::array());
  // The key is still saved, so free mode alone empties the list. The one request is from the
  // earlier call.
  EXPECT_EQ(Requests("/api/v1/countries").size(), 1u);  // none in free mode
}

TEST_F(ApplicationTest, SettingsThroughTheBridge) {
  Start();
  const json::Value first = *Call("loadSettings");
  const std::string device = first["deviceId"].get<std::string>();
  // The prefix has 8 characters and 32 more follow, 40 in all.
  EXPECT_TRUE(device.starts_with("windows-") && device.size() == 40) << device;

  json::Value p = first;
  // The page cannot replace the device ID: the save below succeeds, but the stored ID stays the
  // first one.
  p["deviceId"] = "windows-00000000000000000000000000000000";
  p["appsMode"] = "White";
  p["apps"] = json::Value::array({"firefox-esr"});
  ASSERT_TRUE(Call("saveSettings", json::Value::array({p})));
  // A refused save must change nothing. The later start finds the application list of the accepted
  // save and no sites.
  p["sites"] = json::Value::array({"example.com/path"});
  auto refused = Call("saveSettings", json::Value::array({p}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kInvalidDomain);
  EXPECT_EQ(Call("saveSettings", json::Value::array({"not an object"})).error().text(), kInvalidArguments);

  // What a later start of the program finds.
  bindings_.clear();
  // The old application ends before Start builds the next one on the same directory, so what is
  // read below comes from the disk.
  app_.reset();
  Start();
  const json::Value stored = *Call("loadSettings");
  EXPECT_EQ(stored["deviceId"], device);
  EXPECT_EQ(stored["appsMode"], "black");
  EXPECT_EQ(stored["apps"], json::Value::array({"firefox-esr"}));
  EXPECT_EQ(stored["sites"], json::Value::array());
  EXPECT_EQ(Task("plannedRules")["value"].back(), "MATCH,PROXY");
}

TEST_F(ApplicationTest, TheDecorationPackLoadsOnce) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> loads{0};
  Start([&](ApplicationSetup& s) {
    s.LoadDecoration = [&](const Context&, const std::filesystem::path&) -> Result<json::Value> {
      ++loads;
      std::unique_lock lock(mu);
      // Holding the loader here lets the test observe the loading state. The 10 s bound lets the
      // loader end even if an assertion leaves the test before the release.
      cv.wait_for(lock, 10s, [&] { return release; });
      return json::Value{{"ghostFrames", nullptr}, {"pages", json::Value::array()}, {"mask", ""}};
    };
  });
  ASSERT_TRUE(Call("loadHalloween"));
  SavePrefs([](json::Value& p) { p["halloween"] = true; });  // a save starts no second load
  EXPECT_EQ(Status()["assetsLoading"], true);
  EXPECT_EQ(*Call("getHalloween"), json::Value());
  {
    // Set under the mutex, so the change cannot fall between the waiter's test of the flag and its
    // sleep, where the notification would be lost.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(Eventually([&] { return Status()["assetsReady"].get<bool>(); }));
  EXPECT_EQ(Status()["assetsLoading"], false);
  EXPECT_EQ((*Call("getHalloween"))["mask"], "");
  ASSERT_TRUE(Call("loadHalloween"));
  EXPECT_EQ(loads, 1);
  // Polled, because the event may reach the file after the status already says ready.
  EXPECT_TRUE(Eventually([&] { return Events().back() == "decoration_ready"; }));
  bindings_.clear();
  app_.reset();  // before the loader's locals go
}

}  // namespace
}  // namespace pellora::shell
