// pellora-core: the proxy core that pellora-desktop configures and
// supervises.
//
//   pellora-core -d <home> -f <config.json>
//   pellora-core --remove-routes
//
// Reads the configuration, starts the mixed port, the controller and the
// rest, and runs until SIGTERM or SIGINT, after which it closes everything
// and ends within half a second with status 0; the end of the process that
// started it counts as SIGTERM. A configuration it cannot use ends it at
// once with a message on standard error and status 1.
//
// --remove-routes removes the policy routing that a TUN run installed and
// ends: status 0 once none is left. A core that was killed cannot remove
// its own, and with strict routing they keep the machine off the network
// until they go; the desktop program runs this after every TUN connection,
// as it holds no network rights itself (only this file does).

#include <sys/prctl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/bounded_read.h"
#include "endpoints/endpoints.h"
#include "proxycore/app/core.h"
#include "proxycore/config/config.h"
#include "proxycore/log/log.h"
#include "proxycore/runtime/descriptor_limit.h"
#include "proxycore/runtime/worker_pool.h"
#include "proxycore/tun/auto_route.h"

namespace {

namespace core = pellora::proxycore;

constexpr std::size_t kConfigLimit = 4 << 20;

struct Arguments {
  std::filesystem::path home = ".";
  std::filesystem::path config;
};

bool ParseArguments(int argc, char** argv, Arguments& out) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if ((flag == "-d" || flag == "-f") && i + 1 < argc) {
      (flag == "-d" ? out.home : out.config) = argv[++i];
    } else {
      return false;
    }
  }
  if (out.config.empty()) out.config = out.home / "config.json";
  return true;
}

int Fail(const std::string& message) {
  core::log::Fatal(message);
  return 1;
}

int RemoveRoutes() {
  auto removed = core::tun::AutoRoute::RemoveAll();
  if (!removed) return Fail("cannot remove routing rules: " + removed.error().text());
  core::log::Info("removed " + std::to_string(*removed) + " routing rules");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--remove-routes") == 0) return RemoveRoutes();
  // The program that started the core binds it to its own life with a
  // signal on its end; the kernel drops that binding when it starts a file
  // that carries capabilities, as a TUN core's does. Armed again here, as
  // SIGTERM, so that the core also takes its routing along.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::signal(SIGPIPE, SIG_IGN);
  core::runtime::RaiseDescriptorLimit();
  Arguments args;
  if (!ParseArguments(argc, argv, args)) return Fail("usage: pellora-core -d <home> -f <config.json>");
  std::error_code ec;
  if (!std::filesystem::is_directory(args.home, ec)) return Fail("home folder not found: " + args.home.string());
  auto text = pellora::ReadFileBounded(args.config, kConfigLimit);
  if (!text) return Fail("cannot read config " + args.config.string() + ": " + text.error().text());
  auto config = core::config::Parse(*text);
  if (!config) return Fail("invalid config " + args.config.string() + ": " + config.error().text());
  core::log::SetLevel(config->log_level);

  boost::asio::io_context io(1);
  core::app::Environment env{args.home, pellora::endpoints::TrustedCAFile(), pellora::endpoints::DelayTestURL()};
  auto running = core::app::Core::Start(io, std::move(*config), std::move(env));
  if (!running) return Fail("cannot start: " + running.error().text());
  core::log::Info("pellora-core 0.1.5 started");
  // Running out of work is no reason to stop: the core ends on a signal.
  auto keep_running = boost::asio::make_work_guard(io);
  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&core = **running](boost::system::error_code ec, int) {
    if (!ec) core.Stop(std::chrono::milliseconds(500));
  });
  core::runtime::RunUntilStopped(io);
  core::log::Info("stopped");
  return 0;
}
