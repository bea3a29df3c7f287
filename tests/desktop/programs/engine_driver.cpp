// Runs one engine connection in a process of its own, so that a test can
// kill that process while connected, or run it as another user:
// engine_driver ROOT PICK_FILE [tun] starts the engine of ROOT (data folder
// from the environment, pinned testnet core, ROOT's desktop program as
// guardian; TUN mode with "tun") with the pick in PICK_FILE, prints
// "connected" or "failed: <error>", and then waits. SIGUSR1 makes it stop the
// engine, print "stopped: ok" or "stopped: <error>" and end.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop/core_digest.h"
#include "desktop/engine.h"
#include "winhost/data_dir.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pellora;
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "tun") == 0)) return 2;
  // Blocked before any thread starts, so that only the wait below takes it.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  const std::filesystem::path root = argv[1];
  std::ifstream in(argv[2]);
  platform::Pick pick;
  if (!json::Decode(std::string(std::istreambuf_iterator<char>(in), {}), pick)) return 2;
  auto dir = winhost::DataDir();
  if (!dir) return 2;
  desktop::Engine engine({.Dir = *dir,
                          .Root = root,
                          .CoreSHA256 = std::string(desktop::coreSHA256()),
                          .Self = root / "pellora-desktop",
                          .Routing = {.TUN = argc == 4}});
  auto started = engine.Start(Context::Background().WithTimeout(std::chrono::seconds(30)), pick);
  Say(started ? "connected" : "failed: " + started.error().text());

  const timespec limit{600, 0};
  if (sigtimedwait(&stop, nullptr, &limit) != SIGUSR1) return 0;
  auto stopped = engine.Stop(Context::Background());
  Say(stopped ? "stopped: ok" : "stopped: " + stopped.error().text());
  return 0;
}
