#include "desktop/tun_rights.h"

#include "desktop/core_file.h"
#include "desktop/engine.h"
#include "winhost/elevation.h"

namespace pellora::desktop {

bool TunRightsGranted(const std::filesystem::path& root, std::string_view coreSHA256) {
  return winhost::Elevated() || HoldsTunRights(verify(root / kCoreFile, coreSHA256));
}

bool HoldsTunRights(const Result<winhost::ProgramFile>& core) {
  return winhost::Elevated() || (core && winhost::GrantsNetworkAdmin(*core));
}

Result<> GrantTunRights(const std::filesystem::path& root, std::string_view coreSHA256) {
  auto core = verify(root / kCoreFile, coreSHA256);
  if (!core) return Fail(core.error());
  return winhost::GrantNetworkAdmin(*core);
}

}  // namespace pellora::desktop
