// Log upload: the tail of the event log goes to the log intake; when that
// call fails, a shorter tail goes to the crash intake once.

#include "backend/client.h"

namespace pellora::backend {
namespace {

constexpr std::size_t kLogTail = 262144;
constexpr std::size_t kCrashTail = 6000;

// The last `limit` bytes; the cut may split a multi-byte character, whose
// broken bytes the JSON writer turns into U+FFFD.
std::string_view Tail(std::string_view text, std::size_t limit) {
  return text.size() > limit ? text.substr(text.size() - limit) : text;
}

json::Map LogBody(std::string_view log, const platform::Device& device) {
  return {
      {"app_version", device.AppVersion},
      {"device_id", device.ID},
      {"device_name", device.Name},
      {"log", std::string(log)},
  };
}

}  // namespace

Result<> Client::SendLogs(const Context& ctx, std::string_view log, const platform::Device& device) const {
  const std::string_view tail = Tail(log, kLogTail);
  if (post(ctx, "/api/v1/winlogs", LogBody(tail, device))) return {};
  auto answer = post(ctx, "/api/v1/crash", LogBody(Tail(tail, kCrashTail), device));
  if (!answer) return Fail(answer.error());
  return {};
}

}  // namespace pellora::backend
