#include "engine_fixture.h"

#include "base/sha256.h"
#include "base/token.h"
#include "desktop/core_digest.h"
#include "desktop/runtime_dir.h"
#include "desktop/support/processes.h"
#include "winhost/data_dir.h"
#include "winhost/temp_home.h"

namespace pellora::desktop::testing {
namespace {

// Before main: GSettings of this binary use a keyfile in a temporary home,
// where the data folder lives too.
winhost::testing::TempHome& Home() { return winhost::testing::SettingsHome("keyfile"); }
const bool kKeyfileBackend = (Home(), true);

}  // namespace

void EngineTest::SetUpTestSuite() {
  ServiceTest::SetUpTestSuite();
  ss_ = SsNodeServer::Start(Home().root());
  ASSERT_TRUE(ss_) << "ss-server did not come up";
}

void EngineTest::TearDownTestSuite() {
  ss_.reset();
  ServiceTest::TearDownTestSuite();
}

void EngineTest::SetUp() {
  ServiceTest::SetUp();
  auto dir = winhost::DataDir();
  ASSERT_TRUE(dir) << dir.error().text();
  dir_ = *dir;
  for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
  ASSERT_TRUE(winhost::SetProxy(kUserProxy));
}

EngineSetup EngineTest::Setup(const fs::path& root, std::string digest) const {
  return {.Dir = dir_,
          .Root = root,
          .CoreSHA256 = digest.empty() ? std::string(coreSHA256()) : std::move(digest),
          .Self = fs::path(PELLORA_TESTNET_ROOT) / "pellora-desktop"};
}

json::Value EngineTest::SsNode(const std::string& id, const std::string& country, uint16_t port) {
  return ss_->Node(id, country, port);
}

platform::Pick EngineTest::PickOf(const std::vector<json::Value>& nodes) const {
  json::Value world = json::Value::object();
  world["nodes"] = nodes;
  SetWorld(world);
  auto pick = client().Pick(Context::Background().WithTimeout(std::chrono::seconds(15)), "alpha-key", device_, false);
  EXPECT_TRUE(pick) << pick.error().text();
  return pick ? *pick : platform::Pick{};
}

fs::path EngineTest::MakeRoot(const fs::path& core, const fs::path& worker) const {
  const fs::path root = Home().root() / ("root-" + Token().substr(0, 8));
  fs::create_directories(root / "cores");
  fs::copy_file(core, root / kCoreFile);
  if (!worker.empty()) fs::copy_file(worker, root / kWorkerFile);
  return root;
}

std::vector<fs::path> EngineTest::RuntimeDirs() const {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().starts_with(kRuntimeDirPrefix)) found.push_back(entry.path());
  }
  return found;
}

bool EngineTest::CoreRuns(const fs::path& root) { return RunsExecutable((root / kCoreFile).string()); }

std::string EngineTest::CurlThrough(int64_t mixedPort) const {
  return Output({"curl", "-sS", "--max-time", "10", "--cacert", net().ca_file(), "-x",
                 "http://127.0.0.1:" + std::to_string(mixedPort), "https://127.0.0.1:8443/api/ruapps"});
}

}  // namespace pellora::desktop::testing
