#include "shell/startup.h"

#include <cstdio>
#include <thread>

#include "desktop/proxy_recovery.h"
#include "desktop/runtime_dir.h"
#include "desktop/tun_rights.h"
#include "desktop/tun_routes.h"
#include "winhost/data_dir.h"
#include "winhost/elevation.h"
#include "winhost/instance_lock.h"

namespace pellora::shell {
namespace {

using namespace std::chrono_literals;

constexpr int kLockAttempts = 30;
constexpr auto kLockRetryPause = 100ms;

// The instance lock; none when another instance holds it (waited for up to
// 30 attempts 100 ms apart when `wait` is set) or it cannot be taken.
std::optional<winhost::InstanceLock> TakeInstanceLock(const std::filesystem::path& dir, bool wait) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    auto lock = winhost::InstanceLock::Take(dir);
    if (lock) return std::move(*lock);
    if (lock.error().code() != std::errc::file_exists || !wait) return std::nullopt;
    std::this_thread::sleep_for(kLockRetryPause);
  }
  return std::nullopt;
}

// The privileged step, run as root through the consent prompt: it touches
// nothing but the core file, and takes no path from its arguments.
int GrantTunRights(const ProgramSetup& program) {
  auto granted = desktop::GrantTunRights(program.Root, program.CoreSHA256);
  if (!granted) std::fprintf(stderr, "cannot grant TUN rights: %s\n", granted.error().text().c_str());
  return granted ? 0 : 1;
}

}  // namespace

int RunDesktop(std::span<const std::string_view> args, const ProgramSetup& program) {
  if (args.size() == 1 && args[0] == winhost::kGrantTunRightsFlag) return GrantTunRights(program);
  auto dir = winhost::DataDir();
  if (!dir) return 0;
  if (desktop::IsProxyWatchMode(args)) return desktop::RunProxyGuardian(args[1]);
  const bool connectOnce = !args.empty() && args[0] == kConnectOnceFlag;
  const auto lock = TakeInstanceLock(*dir, connectOnce);
  if (!lock) return 0;
  (void)desktop::RecoverProxy(*dir);
  (void)desktop::RemoveLeftoverTunRoutes(*dir, program.Root, program.CoreSHA256);
  desktop::RemoveLeftoverRuntimeDirs(*dir);
  // The base address is the program's own constant; a build whose constant
  // the client refuses cannot reach the service at all.
  auto client = backend::Client::New(program.ServiceBase);
  if (!client) return 0;
  // Declared before the application, so that it outlives the application's
  // background tasks, which may end it.
  std::unique_ptr<Window> window;
  Application app({.Dir = *dir,
                   .Engine = {.Root = program.Root, .CoreSHA256 = program.CoreSHA256, .Self = program.Self},
                   .Client = std::move(*client),
                   .LoadDecoration = program.LoadDecoration,
                   .Elevated = [&program] { return desktop::TunRightsGranted(program.Root, program.CoreSHA256); },
                   .Elevate = winhost::Elevate});
  if (program.MakeWindow) window = program.MakeWindow(*dir);
  if (!window) return 0;
  window->Show(BindPage(app));
  app.SetCloseWindow([w = window.get()] { w->Terminate(); });
  app.StartSampling();
  if (connectOnce) (void)app.toggle();
  window->Run();
  app.Shutdown();
  return 0;
}

}  // namespace pellora::shell
