#include "winhost/posix/seal_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/hex.h"
#include "base/posix/regular_file.h"
#include "base/token.h"
#include "winhost/posix/invoking_user.h"
#include "winhost/posix/private_folder.h"
#include "winhost/posix/seal_blob.h"

namespace pellora::winhost {
namespace {

constexpr const char* kKeyName = "seal.key";

Result<std::string> ReadKey(int dirFd, const InvokingUser& user) {
  auto file = OpenRegularFile(dirFd, kKeyName);
  if (!file) return Fail(file.error());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return Fail(Error::FromErrno(errno));
  if (st.st_uid != user.uid || (st.st_mode & 077) != 0) return Fail(Error::FromErrno(EPERM));
  if (st.st_size != static_cast<off_t>(kSealKeySize)) return Fail(Error::FromErrno(EINVAL));
  std::string key(kSealKeySize, '\0');
  ssize_t n = ::read(file->get(), key.data(), key.size());
  if (n != static_cast<ssize_t>(key.size())) {
    OPENSSL_cleanse(key.data(), key.size());
    return Fail(Error::FromErrno(n < 0 ? errno : EIO));
  }
  return key;
}

// Writes a fresh key to a private temporary name and links it into place.
// EEXIST means another process published its key first.
Result<> PublishNewKey(int dirFd, const InvokingUser& user) {
  const std::string temp = std::string(kKeyName) + "." + HexEncode(RandomBytes(8));
  UniqueFd file(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return Fail(Error::FromErrno(errno));
  std::string key = RandomBytes(kSealKeySize);
  bool ok = (!user.viaPkexec || ::fchown(file.get(), user.uid, user.gid) == 0) &&
            ::write(file.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
            ::fsync(file.get()) == 0 && ::linkat(dirFd, temp.c_str(), dirFd, kKeyName, 0) == 0;
  int err = errno;
  OPENSSL_cleanse(key.data(), key.size());
  ::unlinkat(dirFd, temp.c_str(), 0);
  if (!ok) return Fail(Error::FromErrno(err));
  ::fsync(dirFd);
  return {};
}

}  // namespace

Result<std::string> LoadSealKey(bool create) {
  auto user = CurrentUser();
  if (!user) return Fail(user.error());
  auto folder = XdgFolder(*user, "XDG_CONFIG_HOME", ".config") / "pellora";
  if (create) {
    if (auto made = CreateFolders(folder, *user); !made) return Fail(made.error());
  }
  auto dir = SecureFolder(folder, *user);
  if (!dir) return Fail(dir.error());
  auto key = ReadKey(dir->get(), *user);
  if (key || !create || key.error().code() != std::errc::no_such_file_or_directory) return key;
  if (auto published = PublishNewKey(dir->get(), *user);
      !published && published.error().code() != std::errc::file_exists) {
    return Fail(published.error());
  }
  return ReadKey(dir->get(), *user);
}

}  // namespace pellora::winhost
