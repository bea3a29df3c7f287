#pragma once

// The engine against real processes: the service emulator hands out picks
// whose node is a real ss-server on loopback, the engine starts the real
// core from the testnet install root, and the system proxy is a GSettings
// keyfile in the temporary home of this test binary.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/service_fixture.h"
#include "desktop/engine.h"
#include "ss_node.h"

namespace pellora::desktop::testing {

namespace fs = std::filesystem;

// The settings the user had before connecting.
inline const winhost::ProxyState kUserProxy{winhost::kProxyTypeDirect, "old:8080", "*.lan", ""};

class EngineTest : public backend::ServiceTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // An engine over the data folder, the testnet install root (or `root`
  // with `digest`) and that root's desktop program as guardian.
  EngineSetup Setup(const fs::path& root = PELLORA_TESTNET_ROOT, std::string digest = "") const;
  // A node entry of the emulator's world: Shadowsocks at `port` (the suite's
  // ss-server by default).
  static json::Value SsNode(const std::string& id, const std::string& country, uint16_t port = 0);
  // Puts `nodes` into the world and picks with a known key: the first node.
  platform::Pick PickOf(const std::vector<json::Value>& nodes) const;
  // A root of its own under the data folder's parent: `core` as
  // cores/mihomo and `worker` (if any) as pellora-awg.
  fs::path MakeRoot(const fs::path& core, const fs::path& worker = {}) const;

  // The runtime folders in the data folder.
  std::vector<fs::path> RuntimeDirs() const;
  // Whether a process runs the core of `root`.
  static bool CoreRuns(const fs::path& root = PELLORA_TESTNET_ROOT);
  // curl through the mixed port to the emulator's page: the body, or "".
  std::string CurlThrough(int64_t mixedPort) const;

  fs::path dir_;

 private:
  static inline std::unique_ptr<SsNodeServer> ss_;
};

}  // namespace pellora::desktop::testing
