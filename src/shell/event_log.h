#pragma once

// The event log: events.jsonl in the data folder, one JSON object per line
// ({"event": text, "time": RFC 3339 UTC}), written only by the application
// shell. A log above 524,288 bytes is moved to "events.jsonl.1" when the
// program starts. The user can send its tail with the core's output
// (diagnostics).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "winhost/append_file.h"

namespace pellora::shell {

inline constexpr const char* kEventLogFile = "events.jsonl";
inline constexpr std::uintmax_t kEventLogRotateAbove = 524288;
inline constexpr std::size_t kDiagnosticsEventBytes = 6000;

// One event line: the JSON object with "event" and "time", then LF.
std::string EventLine(std::string_view text, std::chrono::system_clock::time_point when);

class EventLog {
 public:
  // Opens `dir`/events.jsonl for appending (created 0600), first moving a
  // file larger than 524,288 bytes to "events.jsonl.1" over an older one.
  // When it cannot be opened, events are dropped.
  explicit EventLog(const std::filesystem::path& dir);

  // Appends the event's line with one write, so lines of concurrent events
  // never mix. Dropped when the log is closed; write errors are ignored.
  void Event(std::string_view text) const;

 private:
  winhost::AppendFile file_;
};

// The last 6,000 bytes of `dir`/events.jsonl (an unreadable file is empty)
// and, when `coreLog` is not empty, "\n--- core ---\n" and `coreLog`. The
// cut counts bytes.
std::string Diagnostics(const std::filesystem::path& dir, std::string_view coreLog);

}  // namespace pellora::shell
