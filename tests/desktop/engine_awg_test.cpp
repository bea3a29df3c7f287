// The AmneziaWG branch of a start against a stand-in worker that speaks the
// worker's protocol and serves SOCKS5 through microsocks: the record it
// gets, the ready line, and the worker's end with the connection.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "desktop/proxy_recovery.h"
#include "desktop/support/processes.h"
#include "engine_fixture.h"

namespace pellora::desktop::testing {
namespace {

using namespace std::chrono_literals;

using backend::Outcome;

constexpr const char* kUapi =
    "private_key=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n"
    "public_key=2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40\n"
    "endpoint=203.0.113.7:51820\n"
    "allowed_ip=0.0.0.0/0\n";

platform::Pick AwgPick(std::string config) {
  platform::Pick pick;
  pick.ID = "awg-lv";
  pick.Protocol = platform::kProtocolAmneziaWG;
  pick.Config = std::move(config);
  pick.Country = "LV";
  pick.Service = "Private";
  return pick;
}

std::string Profile(const std::string& uapi = kUapi) {
  return json::Write(
      json::Value{{"uapi", uapi}, {"address", "10.66.0.2"}, {"dns", {"10.66.0.1"}}, {"mtu", 1280}, {"country", "LV"}});
}

class EngineAwgTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    root_ = MakeRoot(fs::path(PELLORA_TESTNET_ROOT) / kCoreFile, PELLORA_FAKE_AWG_WORKER);
    record_ = dir_.parent_path() / "worker-record.json";
    ::setenv("PELLORA_FAKE_WORKER_RECORD", record_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PELLORA_FAKE_WORKER_MODE");
    EngineTest::TearDown();
  }
  bool WorkerRuns() const { return RunsExecutable((root_ / kWorkerFile).string()); }

  fs::path root_;
  fs::path record_;
};

TEST_F(EngineAwgTest, StartsTheWorkerAndStopsItWithTheConnection) {
  Engine engine(Setup(root_));
  ASSERT_EQ(Outcome(engine.Start(Context::Background().WithTimeout(30s), AwgPick(Profile()))), "ok")
      << engine.CoreLog();

  std::ifstream in(record_);
  std::string line;
  std::getline(in, line);
  auto record = json::Parse(line);
  ASSERT_TRUE(record) << line;
  std::vector<std::string> members;
  for (auto it = record->begin(); it != record->end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"address", "dns", "mtu", "password", "port", "uapi"}));
  EXPECT_EQ((*record)["address"], "10.66.0.2/32");
  EXPECT_EQ((*record)["dns"], json::Value({"10.66.0.1"}));
  EXPECT_EQ((*record)["mtu"], 1280);
  EXPECT_EQ((*record)["password"].get<std::string>().size(), 48u);
  EXPECT_NE((*record)["uapi"].get<std::string>().find("endpoint=203.0.113.7:51820"), std::string::npos);

  // Traffic goes through the worker's SOCKS5 bridge.
  EXPECT_NE(CurlThrough(engine.MixedListenerPort()).find("recommended_domains"), std::string::npos);
  EXPECT_TRUE(engine.Info().Free);
  EXPECT_EQ(Outcome(engine.SelectCountry(Context::Background(), "awg-lv")), "country selection unavailable");
  EXPECT_EQ(Outcome(engine.SelectProxy(Context::Background(), "node")), "proxy selection unavailable");
  EXPECT_TRUE(WorkerRuns());

  ASSERT_EQ(Outcome(engine.Stop(Context::Background())), "ok");
  EXPECT_FALSE(WorkerRuns());
  EXPECT_FALSE(CoreRuns(root_));
  EXPECT_TRUE(RuntimeDirs().empty());
}

TEST_F(EngineAwgTest, RefusedProfilesAndWorkerAnswers) {
  struct Row {
    std::string mode;  // of the stand-in worker
    std::string config;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {"ready", "not json", "AWG profile invalid"},
      {"ready", Profile("private_key=short\n"), "AWG profile rejected"},
      {"spaced", Profile(), "ok"},
      {"blank", Profile(), "AWG worker not ready"},
      {"long", Profile(), "AWG worker not ready"},
      {"silent", Profile(), "AWG worker timeout"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode + " " + row.outcome);
    ::setenv("PELLORA_FAKE_WORKER_MODE", row.mode.c_str(), 1);
    Engine engine(Setup(root_));
    EXPECT_EQ(Outcome(engine.Start(Context::Background().WithTimeout(30s), AwgPick(row.config))), row.outcome);
    EXPECT_EQ(Outcome(engine.Stop(Context::Background())), "ok");
    EXPECT_FALSE(WorkerRuns());
    EXPECT_FALSE(CoreRuns(root_));
    EXPECT_TRUE(RuntimeDirs().empty());
    EXPECT_EQ(winhost::QueryProxy().value_or(winhost::ProxyState{}), kUserProxy);
  }
}

}  // namespace
}  // namespace pellora::desktop::testing
