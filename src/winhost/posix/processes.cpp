// Processes on Linux: the table is /proc; a competing core is ended through a
// pidfd so that a reused process id is never hit.

#include "winhost/processes.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>

#include "winhost/posix/invoking_user.h"
#include "winhost/posix/pidfd.h"
#include "winhost/posix/proc_table.h"

namespace pellora::winhost {
namespace {

constexpr std::size_t kProcessListLimit = 200;
constexpr std::size_t kKilledListLimit = 8;
constexpr std::array<std::string_view, 5> kForeignCoreNames = {"mihomo", "clash", "clash-meta", "clash-verge",
                                                               "verge-mihomo"};
constexpr std::string_view kAlwaysForeignName = "clash verge";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The users whose processes count as the current user's: this process's own
// and, in a pkexec restart, the user who asked for it.
std::set<long> CurrentUserIds() {
  std::set<long> ids{static_cast<long>(::getuid())};
  if (auto user = CurrentUser()) ids.insert(static_cast<long>(user->uid));
  return ids;
}

}  // namespace

bool IsApplicationName(std::string_view name) {
  constexpr std::size_t kMaxBytes = 100;
  return !name.empty() && name.size() <= kMaxBytes && name.find_first_of(",/\\\r\n ") == std::string_view::npos;
}

std::string OwnExecutable() { return ExecutablePath(::getpid()); }

uint32_t OwnProcessId() { return static_cast<uint32_t>(::getpid()); }

std::vector<std::string> RunningProcesses() {
  std::set<std::string> names;
  for (pid_t pid : ProcessIds()) {
    std::string path = ExecutablePath(pid);
    if (!path.empty()) names.insert(BaseName(path));
  }
  std::vector<std::string> list(names.begin(), names.end());
  if (list.size() > kProcessListLimit) list.resize(kProcessListLimit);
  return list;
}

bool isForeignCore(std::string_view path, std::string_view root) {
  const std::string name = Lower(BaseName(std::string(path)));
  if (name == kAlwaysForeignName) return true;
  if (std::find(kForeignCoreNames.begin(), kForeignCoreNames.end(), name) == kForeignCoreNames.end()) return false;
  if (root.empty()) return true;
  const bool inside = path == root || (path.starts_with(root) && path.substr(root.size()).starts_with('/'));
  return !inside;
}

std::vector<std::string> KillForeignCores(std::string_view root) {
  std::vector<std::string> killed;
  const std::set<long> users = CurrentUserIds();
  for (pid_t pid : ProcessIds()) {
    UniqueFd process = OpenPidfd(pid);
    if (!process) continue;
    // Read after the pidfd pins the process: if the signal below reaches it,
    // it was alive all along and these answers were about it.
    const std::string path = ExecutablePath(pid);
    if (!isForeignCore(path, root) || !users.contains(RealUid(pid))) continue;
    if (SignalPidfd(process.get(), SIGKILL) != 0) continue;
    if (killed.size() < kKilledListLimit) killed.push_back(Lower(BaseName(path)));
  }
  return killed;
}

}  // namespace pellora::winhost
