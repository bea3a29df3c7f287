#include "desktop/tun_routes.h"

#include <chrono>

#include "base/durable_file.h"
#include "desktop/core_file.h"
#include "desktop/engine.h"
#include "winhost/process_launch.h"

namespace pellora::desktop {
namespace {

// Removal is a handful of netlink requests; a core that takes longer is stuck.
constexpr auto kRemovalLimit = std::chrono::seconds(5);

}  // namespace

Result<> MarkTunRoutes(const std::filesystem::path& dir) { return ReplaceFileDurably(dir / kTunRoutesMarker, ""); }

Result<> RemoveLeftoverTunRoutes(const std::filesystem::path& dir, const std::filesystem::path& root,
                                 std::string_view coreSHA256) {
  const auto marker = dir / kTunRoutesMarker;
  std::error_code ec;
  if (!std::filesystem::exists(marker, ec)) return {};
  auto core = verify(root / kCoreFile, coreSHA256);
  if (!core) return Fail(core.error());
  auto removal =
      winhost::Launch({.Path = core->path().string(), .Program = core->handle(), .Args = {"--remove-routes"}});
  if (!removal) return Fail(kTunRoutesRemovalFailed);
  auto status = winhost::WaitChildFor(removal->Pid, kRemovalLimit);
  if (!status) {
    (void)winhost::KillChild(removal->Pid);
    (void)winhost::WaitChildFor(removal->Pid, kRemovalLimit);
  }
  if (!status || *status != 0) return Fail(kTunRoutesRemovalFailed);
  std::filesystem::remove(marker, ec);
  return {};
}

}  // namespace pellora::desktop
