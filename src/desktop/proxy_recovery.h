#pragma once

// The system proxy guardian and recovery.
//
// In proxy mode the engine points the system proxy at its core and, before
// that, records what it found and what it applies in proxy-recovery.bin (a
// protected state file in the data folder). If the program ends without
// restoring the settings, RecoverProxy puts them back: at the next start, or
// in a guardian process (a second instance of the program started with
// "--proxy-watch <pid>") that waits for the first instance to end.
//
// Several guardians and a fresh start may recover at once: RestoreProxy
// compares before it writes, so the settings are restored once, and a losing
// deletion reports a missing file, which callers ignore.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "winhost/system_proxy.h"

namespace pellora::desktop {

inline constexpr const char* kProxyRecoveryFile = "proxy-recovery.bin";
inline constexpr const char* kProxyRecoveryUnreadable = "proxy recovery state unreadable";
inline constexpr std::string_view kProxyWatchFlag = "--proxy-watch";

// The settings found before the program changed them, and those it applied.
// Reading requires both members, each with all its members (a record that
// lacks one is not the record and is never acted on).
struct ProxyRecovery {
  winhost::ProxyState Previous;
  winhost::ProxyState Applied;
};

void to_json(json::Value& out, const ProxyRecovery& record);
bool Read(const json::Value& in, ProxyRecovery& out);

// Undoes the change described by `dir`/proxy-recovery.bin. A missing file is
// nothing to do. An unreadable one (damaged, sealed by someone else or for
// another file, too large, not a regular file, not the record or missing a
// member of it) gives "proxy recovery state unreadable" and stays.
// A failed restore returns its error and keeps the file for the next try.
// Otherwise the file is deleted (also when the settings were changed by
// someone else meanwhile, which are left alone) and the deletion's result is
// returned.
Result<> RecoverProxy(const std::filesystem::path& dir);

// Waits, without a time limit and without polling, for process `pid` to end,
// then runs RecoverProxy. The process is pinned when the wait starts, so a
// reused process id cannot prolong or end the wait; a process that is already
// gone (or cannot be watched) means recover at once.
Result<> WatchProxy(const std::filesystem::path& dir, uint32_t pid);

// The guardian's process id argument: an unsigned decimal 32-bit number; any
// other text reads as 0 and a number beyond the range as 4294967295.
uint32_t ParseWatchedPid(std::string_view text);

// Whether the arguments after the program name select guardian mode: exactly
// "--proxy-watch" and one more argument.
bool IsProxyWatchMode(std::span<const std::string_view> args);

// Guardian mode: gets the data folder, and for a process id above 0 runs
// WatchProxy. Returns the exit status, 0 whatever the outcome.
int RunProxyGuardian(std::string_view pidArgument);

}  // namespace pellora::desktop
