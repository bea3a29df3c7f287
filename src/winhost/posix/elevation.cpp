// Elevation on Linux: the rights are CAP_NET_ADMIN. Elevate runs the
// program's privileged step through pkexec, which asks polkit first; the
// step gives the core file the capability, and the program then starts
// again as the user, whose core now carries the rights.

#include "winhost/elevation.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "winhost/process_launch.h"
#include "winhost/processes.h"

namespace pellora::winhost {
namespace {

constexpr int kPkexecDismissed = 126;

}  // namespace

bool Elevated() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_NET_ADMIN)].effective & CAP_TO_MASK(CAP_NET_ADMIN)) != 0;
}

Result<> Elevate() {
  const std::string self = OwnExecutable();
  if (self.empty()) return Fail(Error::FromErrno(ENOENT));
  auto prompt = Launch({.Path = "pkexec", .Args = {self, std::string(kGrantTunRightsFlag)}});
  if (!prompt) return Fail(prompt.error());
  // pkexec ends with the step's status, or 126 when the prompt was dismissed.
  auto status = WaitChild(prompt->Pid);
  if (!status) return Fail(status.error());
  if (*status != 0) return Fail(Error::FromErrno(*status == kPkexecDismissed ? ECANCELED : EACCES));
  auto restarted = Launch({.Path = self, .Args = {"--connect-once"}, .Life = ChildLife::kDetached});
  if (!restarted) return Fail(restarted.error());
  return {};
}

}  // namespace pellora::winhost
