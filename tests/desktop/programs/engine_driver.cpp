// Runs one engine connection in a process of its own, so that a test can
// kill that process while connected: engine_driver ROOT PICK_FILE starts the
// engine of ROOT (data folder from the environment, pinned testnet core,
// ROOT's desktop program as guardian) with the pick in PICK_FILE, prints
// "connected" or "failed: <error>", and then waits to be killed.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "desktop/core_digest.h"
#include "desktop/engine.h"
#include "winhost/data_dir.h"

int main(int argc, char** argv) {
  using namespace pellora;
  if (argc != 3) return 2;
  const std::filesystem::path root = argv[1];
  std::ifstream in(argv[2]);
  platform::Pick pick;
  if (!json::Decode(std::string(std::istreambuf_iterator<char>(in), {}), pick)) return 2;
  auto dir = winhost::DataDir();
  if (!dir) return 2;
  desktop::Engine engine(
      {.Dir = *dir, .Root = root, .CoreSHA256 = std::string(desktop::coreSHA256()), .Self = root / "pellora-desktop"});
  auto started = engine.Start(Context::Background().WithTimeout(std::chrono::seconds(30)), pick);
  std::printf("%s\n", started ? "connected" : ("failed: " + started.error().text()).c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::minutes(10));
  return 0;
}
