// TUN mode end to end, as a user runs it: the privileged step gives the
// core file of an install root its rights, and the connection itself runs
// as an unprivileged user (nobody, through setpriv) in engine_driver, so
// that the file's capability, not root, is what makes it work.
// Namespace A across the link is the outside world: the node (ss-server at
// 192.0.2.1), a web server that logs who asks, at a TEST-NET address and
// at the node's, and the check endpoint as the node sees it. This whole
// test process moves into namespace B before anything starts, so the
// service emulator, the engine and the core all run there. Needs root.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "backend/service_fixture.h"
#include "desktop/core_digest.h"
#include "desktop/support/processes.h"
#include "desktop/tun_routes.h"
#include "engine_fixture.h"
#include "net/udp_exchange.h"
#include "support/namespace_lab.h"
#include "wire/dns_message.h"

namespace pellora::desktop::testing {
namespace {

using namespace std::chrono_literals;
using backend::Outcome;
using pellora::testing::ChildProcess;
using pellora::testing::CommandOutput;
using pellora::testing::EnterNamespace;
using pellora::testing::kPeerUnderlay;
using pellora::testing::NamespaceLab;
using pellora::testing::ReadFile;
using pellora::testing::RunCommand;
using pellora::testing::WaitForLogLine;

constexpr const char* kPage = "outside\n";
constexpr const char* kOutsideWeb = "198.51.100.10";
constexpr const char* kClient = "192.0.2.2";
constexpr uint16_t kWebPort = 8080;
constexpr uid_t kNobody = 65534;

// The namespaces and the outside world, made before the test suite starts
// its servers, and the process's move into B.
class OutsideWorld : public ::testing::Environment {
 public:
  void SetUp() override {
    if (::geteuid() != 0) return;
    lab_ = std::make_unique<NamespaceLab>();
    const std::string a = lab_->ns_a();
    ready_ = lab_->MakeNetwork() &&
             RunCommand({"ip", "-n", a, "addr", "add", std::string(kOutsideWeb) + "/32", "dev", "lo"}) &&
             RunCommand({"ip", "-n", lab_->ns_b(), "route", "add", "default", "via", kPeerUnderlay});
    char site[] = "/tmp/pellora-outside-XXXXXX";
    site_ = ::mkdtemp(site);
    std::ofstream(site_ / "page.txt") << kPage;
    web_ = ready_ ? pellora::testing::ServeFolder(a, "0.0.0.0", kWebPort, site_) : nullptr;
    node_ = web_ ? SsNodeServer::Start(site_, kPeerUnderlay, a) : nullptr;
    if (node_) inside_ = std::make_unique<EnterNamespace>(lab_->ns_b());
    ready_ = inside_ && inside_->entered();
  }
  void TearDown() override {
    inside_.reset();
    checks_.reset();
    node_.reset();
    web_.reset();
    lab_.reset();
    if (!site_.empty()) fs::remove_all(site_);
  }

  bool ready() const { return ready_; }
  const NamespaceLab& lab() const { return *lab_; }
  const SsNodeServer& node() const { return *node_; }
  // The web server's log: one line per request, the asker's address first.
  std::string WebLog() const { return ReadFile(site_ / ".server.log"); }

  // The node dials the check addresses of the test network (loopback, port
  // 8443) in A: an endpoint there with the test network's certificate.
  bool ServeChecks(const fs::path& certs) {
    if (!checks_) checks_ = pellora::testing::ServeCheckEndpoint(lab_->ns_a(), "0.0.0.0", 8443, certs, kPage);
    return checks_ != nullptr;
  }

 private:
  fs::path site_;
  std::unique_ptr<NamespaceLab> lab_;
  std::unique_ptr<SsNodeServer> node_;
  std::unique_ptr<ChildProcess> web_, checks_;
  std::unique_ptr<EnterNamespace> inside_;
  bool ready_ = false;
};

OutsideWorld* const kWorld = static_cast<OutsideWorld*>(::testing::AddGlobalTestEnvironment(new OutsideWorld));

// A folder that nobody can use: the install root, nobody's home with its
// data folder, the test network's CA and the pick.
class UserFolder {
 public:
  UserFolder() {
    char name[] = "/tmp/pellora-tun-XXXXXX";
    path_ = ::mkdtemp(name);
    ::chmod(path_.c_str(), 0755);
    fs::create_directories(home());
    ::chown(home().c_str(), kNobody, kNobody);
  }
  ~UserFolder() { fs::remove_all(path_); }

  const fs::path& path() const { return path_; }
  fs::path home() const { return path_ / "home"; }
  // A copy of the testnet install root's desktop program and core, the
  // core with `tail` appended.
  fs::path MakeRoot(const std::string& name, const std::string& tail = "") const {
    const fs::path root = path_ / name;
    fs::create_directories(root / "cores");
    fs::copy_file(fs::path(PELLORA_TESTNET_ROOT) / "pellora-desktop", root / "pellora-desktop");
    fs::copy_file(fs::path(PELLORA_TESTNET_ROOT) / kCoreFile, root / kCoreFile);
    std::ofstream(root / kCoreFile, std::ios::app) << tail;
    return root;
  }

 private:
  fs::path path_;
};

class EngineTunTest : public EngineTest {
 protected:
  void SetUp() override {
    if (!kWorld->ready()) GTEST_SKIP() << "needs root for network namespaces, setpriv and file capabilities";
    EngineTest::SetUp();
    ASSERT_TRUE(kWorld->ServeChecks(net().dir()));
    rules_before_ = Rules();
    root_ = user_.MakeRoot("root");
    fs::copy_file(net().ca_file(), user_.path() / "ca.pem");
    fs::permissions(user_.path() / "ca.pem", fs::perms::others_read, fs::perm_options::add);
    std::ofstream(user_.path() / "pick.json") << json::Write(json::Value(PickOf({kWorld->node().Node("lv-1", "LV")})));
  }
  // A test that stopped half-way leaves no core or routing to the next.
  void TearDown() override {
    driver_.reset();
    RunCommand({"pkill", "-KILL", "-U", std::to_string(kNobody), "-x", "mihomo"});
    if (!root_.empty()) (void)RemoveLeftoverTunRoutes(DataDir(), root_, coreSHA256());
    EngineTest::TearDown();
  }

  // The privileged step of the desktop program at `root`, as pkexec runs it.
  static int Grant(const fs::path& root) {
    return WaitExit(Spawn({(root / "pellora-desktop").string(), "--grant-tun-rights"}), 10s);
  }
  static std::string CapabilityOf(const fs::path& file) { return CommandOutput({"getcap", file.string()}); }

  // engine_driver as nobody, with the environment of nobody's session; its
  // first line ("connected" or "failed: ...").
  std::string ConnectAsNobody() {
    const std::string home = user_.home().string();
    driver_ = ChildProcess::Start({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "HOME=" + home,
                                   "XDG_DATA_HOME=" + home + "/data", "XDG_CONFIG_HOME=" + home + "/config",
                                   "PELLORA_TESTNET_CA=" + (user_.path() / "ca.pem").string(), PELLORA_ENGINE_DRIVER,
                                   root_.string(), (user_.path() / "pick.json").string(), "tun"},
                                  (user_.path() / ("driver-" + std::to_string(++drivers_) + ".log")).string());
    return driver_ ? WaitForLogLine(driver_->log_path(), "", 60s).value_or("no answer") : "no start";
  }
  // Asks the driver to stop its engine: "stopped: ok" or its error.
  std::string StopDriver() {
    driver_->SignalAndWait(SIGUSR1, 20s);
    return "stopped: " + WaitForLogLine(driver_->log_path(), "stopped: ", 1s).value_or("no answer");
  }
  fs::path DataDir() const { return user_.home() / "data" / "pellora"; }

  // B's policy rules, IPv4 then IPv6.
  static std::string Rules() {
    return CommandOutput({"ip", "rule", "show"}) + CommandOutput({"ip", "-6", "rule", "show"});
  }
  static bool AdapterExists() {
    return CommandOutput({"ip", "-o", "link", "show"}).find(std::string(": ") + kAdapterName + ":") !=
           std::string::npos;
  }

  // curl with no proxy settings for the page at `host`, and what the web
  // server's log gained meanwhile.
  struct Fetch {
    std::string page, seen;
  };
  static Fetch FetchPage(const std::string& host) {
    const std::size_t before = kWorld->WebLog().size();
    const std::string url = "http://" + host + ":" + std::to_string(kWebPort) + "/page.txt";
    std::string page = Output({"curl", "-sS", "--noproxy", "*", "-m", "5", url});
    return {page, kWorld->WebLog().substr(before)};
  }
  // The address the answer to a query for `name` at an outside resolver
  // carries; empty when none came.
  static std::string Lookup(const std::string& name) {
    const std::string query = *wire::BuildQuery(0x4242, name, wire::kTypeA);
    auto reply = net::UdpExchange(
        Context::Background(),
        {.peer = {boost::asio::ip::make_address("203.0.113.53"), 53}, .payload = query, .timeout = 3s});
    auto answer = reply ? wire::ParseAnswer(*reply, 0x4242) : std::nullopt;
    return answer && answer->addresses.size() == 1 ? answer->addresses.front() : std::string();
  }

  // The packets that left B outside the tunnel while `traffic` ran, as a
  // capture on A's end of the link lists them: all but those to and from
  // the node's address (which the tunnel and its exclusion use) and IPv6
  // neighbour discovery.
  std::string PacketsOutsideTheTunnel(const std::function<void()>& traffic) {
    const fs::path capture = user_.path() / "outside.pcap";
    auto tcpdump = ChildProcess::Start(
        {"ip", "netns", "exec", kWorld->lab().ns_a(), "tcpdump", "-i", kWorld->lab().link_a(), "-Q", "in", "-n", "-U",
         "-w", capture.string(), "(ip and not host 192.0.2.1) or (ip6 and not src net fe80::/10 and not src host ::)"},
        (user_.path() / "tcpdump.log").string());
    if (!WaitForLogLine(tcpdump->log_path(), "tcpdump: listening on", 5s)) return "no capture";
    traffic();
    tcpdump->SignalAndWait(SIGINT, 5s);
    return CommandOutput({"tcpdump", "-n", "-r", capture.string()});
  }

  // What connected routing must look like: the page came through the node
  // (the server never sees B), the node's own address goes around the
  // tunnel (the server sees B), and names are answered by the core.
  void ExpectRoutedThroughTheNode() {
    const Fetch tunneled = FetchPage(kOutsideWeb);
    EXPECT_EQ(tunneled.page, kPage);
    EXPECT_NE(tunneled.seen.find("GET /page.txt"), std::string::npos) << tunneled.seen;
    EXPECT_EQ(tunneled.seen.find(kClient), std::string::npos) << tunneled.seen;
    const Fetch excluded = FetchPage(kPeerUnderlay);
    EXPECT_EQ(excluded.page, kPage);
    EXPECT_NE(excluded.seen.find(kClient), std::string::npos) << excluded.seen;
    EXPECT_TRUE(Lookup("site.example").starts_with("198.18."));
  }
  // After the connection: no rule, route or adapter of it, nothing left to
  // remove, and B reaches the outside directly again.
  void ExpectNothingLeft() {
    EXPECT_EQ(Rules(), rules_before_);
    EXPECT_EQ(CommandOutput({"ip", "route", "show", "table", "9180"}), "");
    EXPECT_FALSE(AdapterExists());
    EXPECT_FALSE(fs::exists(DataDir() / kTunRoutesMarker));
    const Fetch direct = FetchPage(kOutsideWeb);
    EXPECT_EQ(direct.page, kPage);
    EXPECT_NE(direct.seen.find(kClient), std::string::npos) << direct.seen;
  }

  UserFolder user_;
  fs::path root_;
  std::string rules_before_;
  std::unique_ptr<ChildProcess> driver_;
  int drivers_ = 0;
};

// The step gives the rights to a core with the pinned digest only.
TEST_F(EngineTunTest, TheGrantReachesTheVerifiedCoreOnly) {
  const fs::path foreign = user_.MakeRoot("foreign", "tampered");
  EXPECT_EQ(Grant(foreign), 1);
  EXPECT_EQ(CapabilityOf(foreign / kCoreFile), "");
  EXPECT_EQ(Grant(root_), 0);
  EXPECT_NE(CapabilityOf(root_ / kCoreFile).find("cap_net_admin=ep"), std::string::npos);
}

// Without the grant the user nobody cannot start TUN mode; with it, the
// connection routes the whole system through the node, DNS included, with
// no proxy settings anywhere, and its stop leaves nothing behind.
TEST_F(EngineTunTest, AnUnprivilegedUserConnectsOnceTheCoreHoldsTheRights) {
  ASSERT_EQ(ConnectAsNobody(), "failed: TUN requires administrator");
  ASSERT_EQ(Grant(root_), 0);
  ASSERT_EQ(ConnectAsNobody(), "connected") << ReadFile(driver_->log_path()) << ReadFile(DataDir() / kCoreLastLog);
  EXPECT_TRUE(AdapterExists());
  EXPECT_EQ(PacketsOutsideTheTunnel([this] { ExpectRoutedThroughTheNode(); }), "");
  EXPECT_FALSE(fs::exists(user_.home() / "config" / "glib-2.0")) << "TUN mode touched the system proxy";

  EXPECT_EQ(StopDriver(), "stopped: ok");
  ExpectNothingLeft();
}

// The kill switch: once the core is killed, nothing leaves B outside the
// tunnel, DNS included, until the user disconnects, which takes the block
// away.
TEST_F(EngineTunTest, AKilledCoreLetsNothingOutUntilTheUserDisconnects) {
  ASSERT_EQ(Grant(root_), 0);
  ASSERT_EQ(ConnectAsNobody(), "connected") << ReadFile(DataDir() / kCoreLastLog);
  ASSERT_TRUE(RunCommand({"pkill", "-KILL", "-U", std::to_string(kNobody), "-x", "mihomo"}));
  for (int i = 0; i < 50 && AdapterExists(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(AdapterExists());

  EXPECT_EQ(PacketsOutsideTheTunnel([] {
              EXPECT_EQ(FetchPage(kOutsideWeb).page, "");
              EXPECT_EQ(Lookup("leak.example"), "");
              EXPECT_EQ(FetchPage(kPeerUnderlay).page, kPage);
            }),
            "");

  EXPECT_EQ(StopDriver(), "stopped: ok");
  ExpectNothingLeft();
}

// When the program itself is killed, its core ends as on a stop and takes
// its routing along. The marker left behind costs the program's next start
// one run of the core, which finds nothing to remove.
TEST_F(EngineTunTest, AKilledProgramTakesItsCoreAndRoutingAlong) {
  ASSERT_EQ(Grant(root_), 0);
  ASSERT_EQ(ConnectAsNobody(), "connected") << ReadFile(DataDir() / kCoreLastLog);
  driver_->SignalAndWait(SIGKILL, 5s);
  // The core ends on its own, the adapter first and then the rules.
  for (int i = 0; i < 50 && Rules() != rules_before_; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Rules(), rules_before_);
  EXPECT_FALSE(AdapterExists());
  EXPECT_TRUE(fs::exists(DataDir() / kTunRoutesMarker));

  ASSERT_TRUE(RemoveLeftoverTunRoutes(DataDir(), root_, coreSHA256()));
  ExpectNothingLeft();
}

// Another VPN's adapter that is up refuses the start, after the wait for it
// to go.
TEST_F(EngineTunTest, AnotherVPNRefusesTheStart) {
  ASSERT_TRUE(RunCommand({"ip", "link", "add", "othervpn0", "type", "veth", "peer", "name", "othervpn1"}));
  ASSERT_TRUE(RunCommand({"ip", "link", "set", "othervpn1", "up"}));
  ASSERT_TRUE(RunCommand({"ip", "link", "set", "othervpn0", "up"}));
  Engine engine(Setup(root_));
  engine.SetRouting({.TUN = true});
  EXPECT_EQ(Outcome(engine.Start(Context::Background().WithTimeout(30s), PickOf({kWorld->node().Node("lv-1", "LV")}))),
            "another VPN is active");
  RunCommand({"ip", "link", "del", "othervpn0"});
  ExpectNothingLeft();
}

}  // namespace
}  // namespace pellora::desktop::testing
