// Elevation on Linux: the rights are CAP_NET_ADMIN; the restart goes through
// pkexec, which asks polkit and then replaces itself with this program. The
// new instance runs as root with PKEXEC_UID naming the user, so it keeps the
// user's data folder (invoking_user.h).

#include "winhost/elevation.h"

#include <linux/capability.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "winhost/posix/pidfd.h"
#include "winhost/process_launch.h"
#include "winhost/processes.h"

namespace pellora::winhost {
namespace {

constexpr int kPromptCheckMillis = 100;
constexpr int kPkexecDismissed = 126;

std::string FirstArgument(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string cmdline((std::istreambuf_iterator<char>(in)), {});
  return cmdline.substr(0, cmdline.find('\0'));
}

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
  auto prompt = Launch({.Path = "pkexec", .Args = {self, "--connect-once"}, .Life = ChildLife::kOutlives});
  if (!prompt) return Fail(prompt.error());
  const auto pid = static_cast<pid_t>(prompt->Pid);
  UniqueFd process = OpenPidfd(pid);
  if (!process) return Fail(Error::FromErrno(errno));
  // pkexec either ends (the prompt was declined or refused) or replaces
  // itself with this program once the user agreed; the second shows as the
  // process's new command line. Checked a few times a second while the
  // prompt is open.
  while (true) {
    pollfd entry{process.get(), POLLIN, 0};
    int ready = ::poll(&entry, 1, kPromptCheckMillis);
    if (ready < 0 && errno != EINTR) return Fail(Error::FromErrno(errno));
    if (ready > 0) {
      auto status = WaitChild(prompt->Pid);
      if (!status) return Fail(status.error());
      if (*status == 0) return {};
      return Fail(Error::FromErrno(*status == kPkexecDismissed ? ECANCELED : EACCES));
    }
    if (FirstArgument(pid) == self) return {};
  }
}

}  // namespace pellora::winhost
