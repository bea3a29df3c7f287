#include "shell/event_log.h"

#include "base/bounded_read.h"
#include "base/json.h"
#include "base/utc_time.h"

namespace pellora::shell {

std::string EventLine(std::string_view text, std::chrono::system_clock::time_point when) {
  json::Value line = json::Value::object();
  line["event"] = std::string(text);
  line["time"] = Rfc3339Utc(when);
  return json::Write(line) + "\n";
}

EventLog::EventLog(const std::filesystem::path& dir) {
  const auto path = dir / kEventLogFile;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (!error && size > kEventLogRotateAbove) {
    std::filesystem::rename(path, std::filesystem::path(path.string() + ".1"), error);
  }
  if (auto opened = winhost::AppendFile::Open(path)) file_ = std::move(*opened);
}

void EventLog::Event(std::string_view text) const {
  if (file_.is_open()) (void)file_.Append(EventLine(text, std::chrono::system_clock::now()));
}

std::string Diagnostics(const std::filesystem::path& dir, std::string_view coreLog) {
  std::string text = ReadFileTail(dir / kEventLogFile, kDiagnosticsEventBytes);
  if (!coreLog.empty()) text += "\n--- core ---\n" + std::string(coreLog);
  return text;
}

}  // namespace pellora::shell
