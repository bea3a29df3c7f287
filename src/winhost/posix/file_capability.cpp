// File capabilities on Linux: the "security.capability" extended attribute
// of the file, read and written through the open descriptor, so the file
// that was checked is the file that is changed.

#include <endian.h>
#include <linux/capability.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "winhost/elevation.h"

namespace pellora::winhost {
namespace {

constexpr const char* kCapabilityAttribute = "security.capability";
constexpr uint32_t kNetworkAdmin = CAP_TO_MASK(CAP_NET_ADMIN);
static_assert(CAP_TO_INDEX(CAP_NET_ADMIN) == 0, "CAP_NET_ADMIN sits in the first word");

int Descriptor(const ProgramFile& program) { return static_cast<int>(program.handle()); }

}  // namespace

bool GrantsNetworkAdmin(const ProgramFile& program) {
  // The revision 3 form (written inside a user namespace) is the longest.
  vfs_ns_cap_data caps{};
  const ssize_t n = ::fgetxattr(Descriptor(program), kCapabilityAttribute, &caps, sizeof caps);
  if (n < static_cast<ssize_t>(XATTR_CAPS_SZ_1)) return false;
  const uint32_t magic = le32toh(caps.magic_etc);
  return (magic & VFS_CAP_FLAGS_EFFECTIVE) != 0 && (le32toh(caps.data[0].permitted) & kNetworkAdmin) != 0;
}

Result<> GrantNetworkAdmin(const ProgramFile& program) {
  vfs_cap_data caps{};
  caps.magic_etc = htole32(VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE);
  caps.data[0].permitted = htole32(kNetworkAdmin);
  if (::fsetxattr(Descriptor(program), kCapabilityAttribute, &caps, sizeof caps, 0) != 0) {
    return Fail(Error::FromErrno(errno));
  }
  return {};
}

}  // namespace pellora::winhost
