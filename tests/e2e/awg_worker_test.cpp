// pellora-awg as the desktop program runs it: the record on standard input,
// the ready line, and the end when standard input closes; every refused
// record ends with the failure line and exit code 1. The tunnel's server is
// a loopback port nothing answers on: no handshake is needed to be ready.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/json.h"
#include "e2e/worker_process.h"
#include "proxycore/outbound/support/child_process.h"
#include "proxycore/outbound/support/loopback_socket.h"

namespace pellora::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReady = R"({"ready":true})";

json::Value GoodRecord(uint16_t port) {
  return {{"address", "10.66.0.2"},
          {"dns", {"10.66.0.1"}},
          {"mtu", 1280},
          {"password", std::string(48, 'a')},
          {"port", port},
          {"uapi",
           "private_key=AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=\n"
           "public_key=2122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f40\n"
           "endpoint=127.0.0.1:9\n"
           "allowed_ip=0.0.0.0/0\n"}};
}

class AwgWorkerTest : public ::testing::Test {
 protected:
  std::unique_ptr<WorkerProcess> Start() {
    return std::make_unique<WorkerProcess>(std::vector<std::string>{PELLORA_AWG_WORKER},
                                           std::filesystem::temp_directory_path().string());
  }
};

TEST_F(AwgWorkerTest, ReadyUntilStandardInputCloses) {
  const uint16_t port = FreePort();
  auto worker = Start();
  // Extra bytes after the record neither delay nor change the start.
  ASSERT_TRUE(worker->Write(json::Write(GoodRecord(port)) + "\nextra bytes\n"));
  EXPECT_EQ(worker->ReadLine(10s), kReady);
  EXPECT_TRUE(WaitForTcpPort(port, 2s));
  worker->CloseInput();
  EXPECT_EQ(worker->Wait(5s), 0);
  EXPECT_EQ(worker->RestOfOutput(), "");
  EXPECT_EQ(worker->Errors(), "");
}

TEST_F(AwgWorkerTest, RefusedRecordsEndWithTheFailureLine) {
  uint16_t busy = 0;
  int listener = ListenLoopback(1, busy);
  struct Case {
    const char* name;
    std::function<std::string(json::Value&)> input;  // what goes to standard input; then it closes
    bool ready;
  };
  auto with = [](std::function<void(json::Value&)> change) {
    return [change](json::Value& r) {
      change(r);
      return json::Write(r) + "\n";
    };
  };
  const Case cases[] = {
      {"not JSON", [](json::Value&) { return std::string("hello\n"); }, false},
      {"input ends inside the record", [](json::Value& r) { return json::Write(r).substr(0, 20); }, false},
      {"a record over 64 KiB", with([](json::Value& r) { r["pad"] = std::string(70000, 'x'); }), false},
      {"mtu 1199", with([](json::Value& r) { r["mtu"] = 1199; }), false},
      {"mtu 9001", with([](json::Value& r) { r["mtu"] = 9001; }), false},
      {"mtu 1200", with([](json::Value& r) { r["mtu"] = 1200; }), true},
      {"mtu 9000", with([](json::Value& r) { r["mtu"] = 9000; }), true},
      {"port 0", with([](json::Value& r) { r["port"] = 0; }), false},
      {"port 65536", with([](json::Value& r) { r["port"] = 65536; }), false},
      {"a bad profile", with([](json::Value& r) { r["uapi"] = "private_key=zz\n"; }), false},
      {"no DNS server", with([](json::Value& r) { r["dns"] = json::Value::array(); }), false},
      {"a password of 23 bytes", with([](json::Value& r) { r["password"] = std::string(23, 'a'); }), false},
      {"a password of 24 bytes", with([](json::Value& r) { r["password"] = std::string(24, 'a'); }), true},
      {"a port in use", with([busy](json::Value& r) { r["port"] = busy; }), false},
  };
  for (const Case& c : cases) {
    json::Value record = GoodRecord(FreePort());
    auto worker = Start();
    worker->Write(c.input(record));
    if (c.ready) {
      EXPECT_EQ(worker->ReadLine(10s), kReady) << c.name;
      worker->CloseInput();
      EXPECT_EQ(worker->Wait(5s), 0) << c.name;
      continue;
    }
    worker->CloseInput();
    EXPECT_EQ(worker->Wait(10s), 1) << c.name;
    EXPECT_EQ(worker->RestOfOutput(), "") << c.name;
    EXPECT_EQ(worker->Errors(), "awg_worker_failed\n") << c.name;
  }
  close(listener);
}

}  // namespace
}  // namespace pellora::testing
