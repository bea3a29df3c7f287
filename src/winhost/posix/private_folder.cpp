#include "winhost/posix/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

namespace pellora::winhost {
namespace {

bool IgnorableXattrError(int err) { return err == ENODATA || err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

Result<> CreateFolders(const std::filesystem::path& path, const InvokingUser& user) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      if (user.viaPkexec && ::lchown(partial.c_str(), user.uid, user.gid) != 0) return Fail(Error::FromErrno(errno));
    } else if (errno != EEXIST) {
      return Fail(Error::FromErrno(errno));
    }
  }
  return {};
}

Result<UniqueFd> SecureFolder(const std::filesystem::path& path, const InvokingUser& user) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return Fail(Error::FromErrno(errno));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return Fail(Error::FromErrno(errno));
  if (st.st_uid != user.uid) return Fail(Error::FromErrno(EPERM));
  if (::fchmod(dir.get(), 0700) != 0) return Fail(Error::FromErrno(errno));
  for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"}) {
    if (::fremovexattr(dir.get(), acl) != 0 && !IgnorableXattrError(errno)) return Fail(Error::FromErrno(errno));
  }
  return dir;
}

}  // namespace pellora::winhost
