// The engine end to end: the real core from the testnet install root, a
// real ss-server as the node, the service emulator for the picks and the
// connectivity check, the system proxy in a GSettings keyfile.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "base/bounded_read.h"
#include "base/sha256.h"
#include "desktop/core_file.h"
#include "desktop/proxy_recovery.h"
#include "desktop/support/processes.h"
#include "engine_fixture.h"
#include "proxycore/outbound/support/loopback_socket.h"
#include "winhost/adapters.h"
#include "winhost/elevation.h"
#include "winhost/loopback_listener.h"

namespace pellora::desktop::testing {
namespace {

using namespace std::chrono_literals;

Context Deadline(std::chrono::seconds limit) { return Context::Background().WithTimeout(limit); }

using backend::Outcome;

// A loopback TCP server for the tests' own ends: it counts the connections
// it holds at once, keeps each for `hold` (or until the peer closes), and
// remembers whether any peer sent a byte. Answers `reply` to what arrives.
class HoldingServer {
 public:
  explicit HoldingServer(std::chrono::milliseconds hold, std::string reply = "")
      : hold_(hold), reply_(std::move(reply)) {
    fd_ = pellora::testing::ListenLoopback(64, port_);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~HoldingServer() {
    stop_ = true;
    acceptor_.join();
    for (auto& peer : peers_) peer.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int most() const { return most_; }
  int accepted() const { return accepted_; }
  bool heardAnything() const { return heard_; }

 private:
  void acceptLoop() {
    for (int round = 0; round < 600 && !stop_; ++round) {  // at most 60 s
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      ++accepted_;
      const int now = ++active_;
      for (int seen = most_; now > seen && !most_.compare_exchange_weak(seen, now);) {
      }
      peers_.emplace_back([this, peer] { serve(peer); });
    }
  }
  void serve(int peer) {
    const auto end = std::chrono::steady_clock::now() + hold_;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end && !stop_) {
      pollfd readable{peer, POLLIN, 0};
      if (::poll(&readable, 1, 20) <= 0) continue;
      const ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      heard_ = true;
      if (!reply_.empty()) (void)!::write(peer, reply_.data(), reply_.size());
    }
    --active_;
    ::close(peer);
  }

  const std::chrono::milliseconds hold_;
  const std::string reply_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> active_{0}, most_{0}, accepted_{0};
  std::atomic<bool> heard_{false};
  std::thread acceptor_;
  std::vector<std::thread> peers_;
};

class EngineE2ETest : public EngineTest {
 protected:
  // Nothing of a connection is left: no runtime folder, no core, the user's
  // proxy settings, no recovery record.
  void ExpectNothingLeft(const fs::path& root = PELLORA_TESTNET_ROOT) const {
    EXPECT_TRUE(RuntimeDirs().empty());
    EXPECT_FALSE(CoreRuns(root));
    EXPECT_EQ(winhost::QueryProxy().value_or(winhost::ProxyState{}), kUserProxy);
    EXPECT_FALSE(fs::exists(dir_ / kProxyRecoveryFile));
  }
};

TEST_F(EngineE2ETest, ConnectsThroughTheRealCoreAndStopsClean) {
  const auto pick = PickOf({SsNode("de-1", "DE"), SsNode("nl-1", "NL")});
  ASSERT_EQ(pick.ID, "de-1");
  // The system may hand out a port twice while nothing binds it yet; the
  // core's two listeners must still get two ports.
  EngineSetup setup = Setup();
  std::optional<uint16_t> repeated;
  setup.FreePort = [&]() -> Result<uint16_t> {
    if (repeated) return *std::exchange(repeated, std::nullopt);
    auto port = winhost::FreeLoopbackPort();
    if (port) repeated = *port;
    return port;
  };
  Engine engine(std::move(setup));
  ASSERT_EQ(Outcome(engine.Start(Deadline(30s), pick)), "ok") << engine.CoreLog();

  // Connected: the snapshot, the system proxy pointed at the core, the
  // recovery record armed, and the secret file private.
  const int64_t port = engine.MixedListenerPort();
  ASSERT_GT(port, 0);
  EXPECT_EQ(json::Write(json::Value(engine.Info())),
            R"({"country":"DE","service":"Service de-1","free":false,"nodes":[)"
            R"({"id":"de-1","country":"DE","ping":0,"ok":true},{"id":"nl-1","country":"NL","ping":0,"ok":false}]})");
  const winhost::ProxyState applied{3, "127.0.0.1:" + std::to_string(port), "<local>", ""};
  EXPECT_EQ(winhost::QueryProxy().value_or(winhost::ProxyState{}), applied);
  EXPECT_EQ(GioGet("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_TRUE(fs::exists(dir_ / kProxyRecoveryFile));
  const auto runtime = RuntimeDirs();
  ASSERT_EQ(runtime.size(), 1u);
  EXPECT_EQ(fs::status(runtime[0] / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(CoreRuns());

  // Traffic flows through the node and is counted.
  const auto before = engine.Traffic(Deadline(4s));
  ASSERT_TRUE(before);
  EXPECT_NE(CurlThrough(port).find("recommended_domains"), std::string::npos);
  const auto after = engine.Traffic(Deadline(4s));
  ASSERT_TRUE(after);
  EXPECT_GT(after->Download, before->Download);
  auto rules = engine.Rules(Deadline(10s));
  ASSERT_TRUE(rules);
  EXPECT_FALSE(rules->empty());
  EXPECT_TRUE(engine.Conns(Deadline(10s)));
  EXPECT_TRUE(engine.Proxies(Deadline(10s)));

  // A second start touches nothing.
  EXPECT_EQ(Outcome(engine.Start(Deadline(30s), pick)), kEngineAlreadyRunning);
  EXPECT_EQ(RuntimeDirs(), runtime);

  ASSERT_EQ(Outcome(engine.Stop(Deadline(10s))), "ok");
  ExpectNothingLeft();
  EXPECT_EQ(engine.MixedListenerPort(), 0);
  EXPECT_EQ(engine.Info().Country, "DE");  // the last start stays described
  ASSERT_EQ(engine.Profiles().size(), 1u);
  EXPECT_EQ(engine.Profiles()[0].Service, "Service de-1");
  EXPECT_TRUE(fs::exists(dir_ / kCoreLastLog));
}

TEST_F(EngineE2ETest, FailedStartsLeaveNothingBehind) {
  const auto pick = PickOf({SsNode("de-1", "DE")});
  const fs::path testnetCore = fs::path(PELLORA_TESTNET_ROOT) / kCoreFile;
  HoldingServer foreign(5s, "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\n{\"up\":0,\"down\":0}\r\n");

  struct Row {
    std::string name;
    std::function<fs::path()> root;  // empty: the testnet root
    json::Value fault;
    bool foreignController = false;
    std::string error;
    bool ownDigest = false;  // the root's core is accepted by its own digest
  };
  const std::vector<Row> rows = {
      {"one byte of the core changed",
       [&] {
         const fs::path root = MakeRoot(testnetCore);
         std::fstream core(root / kCoreFile, std::ios::in | std::ios::out | std::ios::binary);
         core.seekp(4096);
         core.put('\x5a');
         return root;
       },
       nullptr, false, kCoreChecksumMismatch},
      {"a core whose controller never answers", [&] { return MakeRoot(PELLORA_SILENT_CORE); }, nullptr, false,
       kCoreReadinessFailed, true},
      {"checks answered with a redirect",
       {},
       {{"path", "/generate_204"}, {"status", 301}, {"headers", {{"Location", "https://127.0.0.1:8443/x"}}}},
       false,
       "tunnel HTTPS check failed: status 301 (core alive)"},
      {"another process on the controller port", {}, nullptr, true, kCoreReadinessFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(net().Reset());
    if (!row.fault.is_null()) Order(row.fault);
    const fs::path root = row.root ? row.root() : fs::path(PELLORA_TESTNET_ROOT);
    EngineSetup setup = Setup(root, row.ownDigest ? *Sha256FileHex(root / kCoreFile) : "");
    int ports = 0;
    if (row.foreignController) {
      setup.FreePort = [&]() -> Result<uint16_t> {
        return ++ports == 2 ? foreign.port() : winhost::FreeLoopbackPort();
      };
    }
    Engine engine(std::move(setup));
    EXPECT_EQ(Outcome(engine.Start(Deadline(60s), pick)), row.error);
    ExpectNothingLeft(root);
    if (row.error == kCoreChecksumMismatch) {
      EXPECT_FALSE(fs::exists(dir_ / kCoreLastLog));
    }
    if (row.ownDigest) {
      EXPECT_NE(ReadFileBounded(dir_ / kCoreLastLog, TailWriter::kFileLimit).value_or("").find("silent core up"),
                std::string::npos);
      EXPECT_NE(engine.CoreLog().find("no controller here"), std::string::npos);
    }
    if (row.foreignController) {
      EXPECT_FALSE(foreign.heardAnything()) << "the secret went to another process";
    }
  }
}

TEST_F(EngineE2ETest, CancellingDuringReadinessLeavesNothing) {
  const fs::path root = MakeRoot(PELLORA_SILENT_CORE);
  Engine engine(Setup(root, *Sha256FileHex(root / kCoreFile)));
  const Context ctx = Context::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(700ms);
    ctx.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Outcome(engine.Start(ctx, PickOf({SsNode("de-1", "DE")}))), kContextCanceled);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ExpectNothingLeft(root);
}

TEST_F(EngineE2ETest, TheGuardianRestoresTheProxyWhenTheProgramIsKilled) {
  const fs::path pickFile = dir_.parent_path() / "pick.json";
  std::ofstream(pickFile) << json::Write(json::Value(PickOf({SsNode("de-1", "DE")})));
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t driver = Spawn({PELLORA_ENGINE_DRIVER, PELLORA_TESTNET_ROOT, pickFile.string()}, out[1]);
  ::close(out[1]);
  ASSERT_GT(driver, 0);
  std::string line;
  for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) line += c;
  ::close(out[0]);
  ASSERT_EQ(line, "connected");
  EXPECT_EQ(GioGet("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_TRUE(CoreRuns());

  ASSERT_EQ(::kill(driver, SIGKILL), 0);
  ::waitpid(driver, nullptr, 0);
  bool restored = false;
  for (int i = 0; i < 100 && !restored; ++i) {
    restored = !fs::exists(dir_ / kProxyRecoveryFile) && GioGet("org.gnome.system.proxy", "mode") == "'none'";
    if (!restored) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(restored);
  EXPECT_EQ(GioGet("org.gnome.system.proxy.http", "host"), "'old'");
  for (int i = 0; i < 50 && CoreRuns(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(CoreRuns()) << "the core outlived the program";
  // The runtime folder of the killed program is what a later start sweeps.
  EXPECT_EQ(RuntimeDirs().size(), 1u);
}

TEST_F(EngineE2ETest, ProbesAtMostFourNodesAtOnceAndSwitchesCountry) {
  HoldingServer slow(600ms);
  std::vector<json::Value> nodes = {SsNode("de-1", "DE")};
  for (int i = 1; i <= 9; ++i) nodes.push_back(SsNode("nl-" + std::to_string(i), "NL", slow.port()));
  const auto pick = PickOf(nodes);
  Engine engine(Setup());
  ASSERT_EQ(Outcome(engine.Start(Deadline(30s), pick)), "ok") << engine.CoreLog();

  engine.ProbeNodes(Deadline(40s));
  EXPECT_EQ(slow.accepted(), 9);
  EXPECT_LE(slow.most(), 4);
  EXPECT_GE(slow.most(), 2) << "the probes did not run in parallel";
  const auto info = engine.Info();
  ASSERT_EQ(info.Nodes.size(), 10u);
  EXPECT_TRUE(info.Nodes[0].OK);
  EXPECT_GT(info.Nodes[0].Ping, 0);
  for (std::size_t i = 1; i < info.Nodes.size(); ++i) {
    EXPECT_FALSE(info.Nodes[i].OK) << info.Nodes[i].ID;
    EXPECT_EQ(info.Nodes[i].Ping, 0) << info.Nodes[i].ID;
  }

  EXPECT_EQ(Outcome(engine.SelectCountry(Deadline(5s), "nl-3")), "node not reachable");
  EXPECT_EQ(Outcome(engine.SelectProxy(Deadline(10s), "nl-3")), "ok");
  EXPECT_EQ(engine.Info().Country, "DE");
  EXPECT_EQ(Outcome(engine.SelectCountry(Deadline(5s), "de-1")), "ok");
  EXPECT_EQ(engine.Info().Country, "DE");
  EXPECT_EQ(Outcome(engine.Stop(Deadline(10s))), "ok");
}

TEST_F(EngineE2ETest, AProbeOfAStoppedConnectionChangesNothing) {
  Engine engine(Setup());
  ASSERT_EQ(Outcome(engine.Start(Deadline(30s), PickOf({SsNode("de-1", "DE")}))), "ok") << engine.CoreLog();
  const std::string published = json::Write(json::Value(engine.Info()));
  // The probe's delay test waits at the check endpoint, then fails.
  Order({{"path", "/generate_204"}, {"status", 503}, {"delay_ms", 3000}, {"times", 1}});
  const std::size_t checks = net().Requests("/generate_204")->size();
  std::thread probe([&] { engine.ProbeNodes(Deadline(40s)); });
  for (int i = 0; i < 100 && net().Requests("/generate_204")->size() == checks; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Outcome(engine.Stop(Deadline(10s))), "ok");
  probe.join();
  EXPECT_EQ(json::Write(json::Value(engine.Info())), published);
}

// Competing cores go before a TUN start, also when the start then fails,
// and the count and names stay until a later start ends some again.
TEST_F(EngineE2ETest, ATunStartEndsCompetingCores) {
  if (!winhost::Elevated()) GTEST_SKIP() << "TUN mode needs CAP_NET_ADMIN";
  const fs::path elsewhere = dir_.parent_path() / "other-vpn";
  fs::create_directories(elsewhere);
  fs::copy_file("/bin/sleep", elsewhere / "mihomo");
  const pid_t foreign = Spawn({(elsewhere / "mihomo").string(), "60"});
  ASSERT_GT(foreign, 0);
  std::this_thread::sleep_for(100ms);  // until it runs under its own name

  // A root without a core: the start fails at the core check, after the
  // competing cores are gone.
  Engine engine({.Dir = dir_, .Root = dir_.parent_path() / "empty-root", .Routing = {.TUN = true}});
  const bool otherVPN = winhost::OtherVPNActive().value_or(true);
  const std::string outcome = Outcome(engine.Start(Deadline(30s), platform::Pick{}));
  EXPECT_EQ(outcome, otherVPN ? "another VPN is active" : kCoreFileMissing);
  EXPECT_EQ(WaitExit(foreign, 5000ms), 128);
  EXPECT_EQ(engine.ForeignKilled(), 1);
  EXPECT_EQ(engine.ForeignKilledNames(), "mihomo");

  (void)engine.Start(Deadline(30s), platform::Pick{});
  EXPECT_EQ(engine.ForeignKilled(), 1);
  EXPECT_EQ(engine.ForeignKilledNames(), "mihomo");
  EXPECT_TRUE(RuntimeDirs().empty());
}

}  // namespace
}  // namespace pellora::desktop::testing
