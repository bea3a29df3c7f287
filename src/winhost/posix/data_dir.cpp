// The data folder on Linux: $XDG_DATA_HOME/pellora (by default
// ~/.local/share/pellora), mode 0700, owned by the user, no extended ACL.

#include "winhost/data_dir.h"

#include "winhost/posix/invoking_user.h"
#include "winhost/posix/private_folder.h"

namespace pellora::winhost {

Result<std::filesystem::path> DataDir() {
  auto user = CurrentUser();
  if (!user) return Fail(user.error());
  auto dir = XdgFolder(*user, "XDG_DATA_HOME", ".local/share") / "pellora";
  if (auto created = CreateFolders(dir, *user); !created) return Fail(created.error());
  if (!SecureFolder(dir, *user)) return Fail(kPrivateFolderACLFailed);
  return dir;
}

}  // namespace pellora::winhost
