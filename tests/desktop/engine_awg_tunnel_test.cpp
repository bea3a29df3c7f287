// The AmneziaWG branch of a start with the real worker and a real peer, for
// the private route that the service hands a VIP key.
// wireguard-go in namespace A is the node; this whole test process moves
// into namespace B before anything starts, so the service emulator, the
// core and pellora-awg all run there. The connectivity check asks loopback
// addresses of the test network; in A, nftables steers those to a small
// HTTPS server on the tunnel address, so the check passes only when it
// crossed the tunnel. Needs root.

#include <gtest/gtest.h>
#include <unistd.h>

#include "backend/desktop.h"
#include "desktop/support/processes.h"
#include "engine_fixture.h"
#include "support/namespace_lab.h"
#include "support/wireguard_keys.h"

namespace pellora::desktop::testing {
namespace {

using namespace std::chrono_literals;
using backend::Outcome;
using pellora::testing::ChildProcess;
using pellora::testing::EnterNamespace;
using pellora::testing::kPeerTunnel;
using pellora::testing::kPeerUnderlay;
using pellora::testing::NamespaceLab;
using pellora::testing::RunCommand;
using pellora::testing::WireguardKeys;

constexpr const char* kPeerPage = "served beside the peer\n";
constexpr const char* kWorkerAddress = "10.77.0.2";

// The two namespaces and wireguard-go, made before the test suite starts
// its servers, and the process's move into B.
class TunnelLab : public ::testing::Environment {
 public:
  void SetUp() override {
    if (geteuid() != 0) return;
    lab_ = std::make_unique<NamespaceLab>();
    ready_ = lab_->MakeNetwork() &&
             lab_->StartWireguardGo(peer_.private_key, ours_.public_key, std::string(kWorkerAddress) + "/32") &&
             SteerLoopbackToPeer();
    if (ready_) inside_ = std::make_unique<EnterNamespace>(lab_->ns_b());
    ready_ = ready_ && inside_->entered();
  }
  void TearDown() override {
    inside_.reset();
    responder_.reset();
    lab_.reset();
  }

  bool ready() const { return ready_; }
  const WireguardKeys& peer() const { return peer_; }
  const WireguardKeys& ours() const { return ours_; }

  // The HTTPS server in A, with the certificate in `certs` (server.pem and
  // server.key); true once it accepts connections.
  bool StartResponder(const fs::path& certs) {
    responder_ = pellora::testing::ServeCheckEndpoint(lab_->ns_a(), kPeerTunnel, 8443, certs, kPeerPage);
    return responder_ != nullptr;
  }

 private:
  bool SteerLoopbackToPeer() const {
    const std::vector<std::string> nft = {"ip", "netns", "exec", lab_->ns_a(), "nft"};
    auto run = [&](std::vector<std::string> tail) {
      std::vector<std::string> args = nft;
      args.insert(args.end(), tail.begin(), tail.end());
      return RunCommand(args);
    };
    return run({"add", "table", "ip", "steer"}) &&
           run({"add chain ip steer in { type nat hook prerouting priority -100; }"}) &&
           run({"add", "rule", "ip", "steer", "in", "ip", "daddr", "127.0.0.0/8", "tcp", "dport", "8443", "dnat", "to",
                kPeerTunnel});
  }

  WireguardKeys peer_ = pellora::testing::NewWireguardKeys();
  WireguardKeys ours_ = pellora::testing::NewWireguardKeys();
  std::unique_ptr<NamespaceLab> lab_;
  std::unique_ptr<EnterNamespace> inside_;
  std::unique_ptr<ChildProcess> responder_;
  bool ready_ = false;
};

TunnelLab* const kLab = static_cast<TunnelLab*>(::testing::AddGlobalTestEnvironment(new TunnelLab));

class EngineAwgTunnelTest : public EngineTest {
 protected:
  void SetUp() override {
    if (!kLab->ready()) GTEST_SKIP() << "needs root for network namespaces, wireguard-go and nftables";
    EngineTest::SetUp();
    ASSERT_TRUE(kLab->StartResponder(net().dir()));
  }

  // The private AmneziaWG route of a VIP key, as the service hands it out
  // for the peer in A.
  platform::Pick PrivatePeerPick() const {
    const std::string uapi = "private_key=" + kLab->ours().private_key + "\npublic_key=" + kLab->peer().public_key +
                             "\nendpoint=" + kPeerUnderlay + ":51820\nallowed_ip=0.0.0.0/0\n";
    SetWorld(
        {{"private_awg",
          {{"uapi", uapi}, {"address", kWorkerAddress}, {"dns", {kPeerTunnel}}, {"mtu", 1420}, {"country", "LV"}}}});
    backend::Desktop service(client(), [] {
      return backend::Options{{"target", backend::kPrivateTarget}, {"private_protocol", platform::kProtocolAmneziaWG}};
    });
    auto pick = service.Pick(Context::Background().WithTimeout(15s), "vip-key", device_, false);
    EXPECT_TRUE(pick) << pick.error().text();
    return pick.value_or(platform::Pick{});
  }
};

TEST_F(EngineAwgTunnelTest, ConnectsThroughThePeerAndCleansUp) {
  const platform::Pick pick = PrivatePeerPick();
  ASSERT_EQ(pick.Protocol, platform::kProtocolAmneziaWG);
  const fs::path worker = fs::path(PELLORA_TESTNET_ROOT) / kWorkerFile;
  Engine engine(Setup());
  ASSERT_EQ(Outcome(engine.Start(Context::Background().WithTimeout(60s), pick)), "ok") << engine.CoreLog();
  EXPECT_TRUE(RunsExecutable(worker.string()));

  // The same address that reaches the emulator here reaches the peer's side
  // through the tunnel.
  EXPECT_EQ(Output({"curl", "-sS", "--max-time", "10", "--cacert", net().ca_file(), "-x",
                    "http://127.0.0.1:" + std::to_string(engine.MixedListenerPort()), "https://127.0.0.1:8443/page"}),
            kPeerPage);

  ASSERT_EQ(Outcome(engine.Stop(Context::Background())), "ok");
  EXPECT_FALSE(RunsExecutable(worker.string()));
  EXPECT_FALSE(CoreRuns());
  EXPECT_TRUE(RuntimeDirs().empty());
  EXPECT_EQ(winhost::QueryProxy().value_or(winhost::ProxyState{}), kUserProxy);
}

}  // namespace
}  // namespace pellora::desktop::testing
