// Time from Start to success on the local test network, in phases: the
// service emulator hands out a pick whose node is a real ss-server on
// loopback, and the engine starts the testnet core from the install root,
// waits for its controller, checks connectivity through it and points the
// system proxy (a GSettings keyfile in a temporary home) at it. Each start
// is followed by a Stop that is not timed. Prints the median, minimum and
// maximum of every phase.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "backend/client.h"
#include "base/token.h"
#include "desktop/core_digest.h"
#include "desktop/engine.h"
#include "endpoints/endpoints.h"
#include "proxycore/outbound/support/child_process.h"
#include "support/testnet.h"
#include "winhost/data_dir.h"
#include "winhost/temp_home.h"

namespace {

using namespace pellora;
using Clock = std::chrono::steady_clock;

constexpr const char* kPhases[] = {"verify",  "spawn", "controller ready", "connectivity check", "proxy applied",
                                   "publish", "total"};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* phase, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const double median =
      values.size() % 2 ? values[values.size() / 2] : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2;
  std::printf("%-20s median %8.2f ms   min %8.2f ms   max %8.2f ms\n", phase, median, values.front(), values.back());
}

Result<platform::Pick> AskForPick(testsupport::Testnet& net, uint16_t ssPort, const std::string& password) {
  json::Value config = {{"type", "shadowsocks"},
                        {"server", "127.0.0.1"},
                        {"server_port", ssPort},
                        {"method", "aes-128-gcm"},
                        {"password", password}};
  json::Value world = json::Value::object();
  world["nodes"] = json::Value::array({json::Value{{"subscription_id", "de-1"},
                                                   {"country", "DE"},
                                                   {"service", "Bench"},
                                                   {"tags", json::Value::array()},
                                                   {"public", true},
                                                   {"config_json", config}}});
  if (auto applied = net.World(world); !applied) return Fail(applied.error());
  auto client = backend::Client::New(endpoints::ServiceBaseURL());
  if (!client) return Fail(client.error());
  const platform::Device device{"windows-0123456789abcdef0123456789abcdef", "bench", "windows", "0.1.5", "mihomo"};
  return client->Pick(Context::Background().WithTimeout(std::chrono::seconds(15)), "alpha-key", device, false);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  auto& home = winhost::testing::SettingsHome("keyfile");
  auto net = testsupport::Testnet::Start();
  if (!net) return std::fprintf(stderr, "testnet: %s\n", net.error().text().c_str()), 1;
  const uint16_t ssPort = pellora::testing::FreePort();
  const std::string password = Token();
  auto ss = pellora::testing::ChildProcess::Start(
      {"ss-server", "--no-delay", "-s", "127.0.0.1", "-p", std::to_string(ssPort), "-k", password, "-m", "aes-128-gcm"},
      (home.root() / "ss-server.log").string());
  if (!ss || !pellora::testing::WaitForTcpPort(ssPort)) return std::fprintf(stderr, "ss-server did not start\n"), 1;
  auto pick = AskForPick(**net, ssPort, password);
  if (!pick) return std::fprintf(stderr, "pick: %s\n", pick.error().text().c_str()), 1;

  std::map<desktop::StartStep, Clock::time_point> passed;
  const std::filesystem::path root = PELLORA_TESTNET_ROOT;
  desktop::Engine engine({.Dir = *winhost::DataDir(),
                          .Root = root,
                          .CoreSHA256 = std::string(desktop::coreSHA256()),
                          .Self = root / "pellora-desktop",
                          .OnStep = [&](desktop::StartStep step) { passed[step] = Clock::now(); }});
  std::map<std::string, std::vector<double>> phases;
  for (int run = 0; run < runs; ++run) {
    passed.clear();
    const auto begin = Clock::now();
    auto started = engine.Start(Context::Background().WithTimeout(std::chrono::seconds(65)), *pick);
    const auto end = Clock::now();
    if (!started) return std::fprintf(stderr, "start %d: %s\n", run, started.error().text().c_str()), 1;
    using enum desktop::StartStep;
    const Clock::time_point marks[] = {begin,
                                       passed[kVerified],
                                       passed[kSpawned],
                                       passed[kControllerReady],
                                       passed[kConnectivityChecked],
                                       passed[kProxyApplied],
                                       end};
    for (std::size_t i = 0; i + 1 < std::size(marks); ++i) phases[kPhases[i]].push_back(Ms(marks[i + 1] - marks[i]));
    phases["total"].push_back(Ms(end - begin));
    (void)engine.Stop(Context::Background());
  }
  std::printf("engine start on the local test network, %d starts (ss-server node, proxy mode)\n", runs);
  for (const char* phase : kPhases) Report(phase, phases[phase]);
  return 0;
}
