#include "desktop/proxy_recovery.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "winhost/data_dir.h"
#include "winhost/private_state.h"
#include "winhost/process_wait.h"

namespace pellora::desktop {

void to_json(json::Value& out, const ProxyRecovery& record) {
  out = json::Value::object();
  out["Previous"] = record.Previous;
  out["Applied"] = record.Applied;
}

bool Read(const json::Value& in, ProxyRecovery& out) {
  return json::Reader(in).RequiredField("Previous", out.Previous).RequiredField("Applied", out.Applied).ok();
}

Result<> RecoverProxy(const std::filesystem::path& dir) {
  const auto path = dir / kProxyRecoveryFile;
  ProxyRecovery record;
  if (auto loaded = winhost::LoadPrivate(path, record); !loaded) {
    if (loaded.error().code() == std::errc::no_such_file_or_directory) return {};
    return Fail(kProxyRecoveryUnreadable);
  }
  if (auto restored = winhost::RestoreProxy(record.Previous, record.Applied); !restored) return restored;
  std::error_code removed;
  if (std::filesystem::remove(path, removed)) return {};
  return Fail(Error::System(removed ? removed : std::make_error_code(std::errc::no_such_file_or_directory)));
}

Result<> WatchProxy(const std::filesystem::path& dir, uint32_t pid) {
  winhost::WaitForProcessEnd(pid);
  return RecoverProxy(dir);
}

uint32_t ParseWatchedPid(std::string_view text) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  if (text.empty()) return 0;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = std::min(value * 10 + static_cast<uint64_t>(c - '0'), kMax);
  }
  return static_cast<uint32_t>(value);
}

bool IsProxyWatchMode(std::span<const std::string_view> args) { return args.size() == 2 && args[0] == kProxyWatchFlag; }

int RunProxyGuardian(std::string_view pidArgument) {
  auto dir = winhost::DataDir();
  const uint32_t pid = ParseWatchedPid(pidArgument);
  if (dir && pid > 0) (void)WatchProxy(*dir, pid);
  return 0;
}

}  // namespace pellora::desktop
