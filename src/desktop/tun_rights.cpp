#include "desktop/tun_rights.h"

#include "desktop/core_file.h"
#include "desktop/engine.h"
#include "winhost/elevation.h"

namespace pellora::desktop {

bool TunRightsGranted(const std::filesystem::path& root, std::string_view coreSHA256) {
  if (winhost::Elevated()) return true;
  auto core = verify(root / kCoreFile, coreSHA256);
  return core && winhost::GrantsNetworkAdmin(*core);
}

Result<> GrantTunRights(const std::filesystem::path& root, std::string_view coreSHA256) {
  auto core = verify(root / kCoreFile, coreSHA256);
  if (!core) return Fail(core.error());
  return winhost::GrantNetworkAdmin(*core);
}

}  // namespace pellora::desktop
