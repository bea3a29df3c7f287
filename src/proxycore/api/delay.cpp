// GET /proxies/{name}/delay?timeout=<ms>&url=<http(s) url>: fetches the URL
// through that proxy (a group: through its selection) and answers with the
// time the exchange took.

#include <charconv>

#include "proxycore/api/resources.h"
#include "proxycore/fetch/http_fetch.h"
#include "proxycore/log/log.h"
#include "wire/url.h"

namespace pellora::proxycore::api {
namespace {

constexpr int kMaxTimeoutMs = 60000;

}  // namespace

asio::awaitable<Response> GetDelay(runtime::Runtime& rt, std::string name, std::map<std::string, std::string> query) {
  auto resolved = rt.proxies.Resolve(name);
  if (!resolved) co_return Message(404, "Resource not found");
  int timeout = 0;
  const std::string& t = query["timeout"];
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), timeout);
  if (ec != std::errc() || end != t.data() + t.size() || timeout <= 0 || timeout > kMaxTimeoutMs) {
    co_return Message(400, "Body invalid");
  }
  std::string url = query["url"].empty() ? rt.delay_test_url : query["url"];
  if (!wire::ParseHttpUrl(url)) co_return Message(400, "Body invalid");

  fetch::DialFunction dial = fetch::DialThrough(*resolved->outbound);
  fetch::Request request{.url = url, .max_body = 64 * 1024, .timeout = std::chrono::milliseconds(timeout)};
  auto start = std::chrono::steady_clock::now();
  auto response = co_await fetch::Fetch(rt.executor, dial, std::move(request), rt.extra_ca_file);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  int delay = response ? std::max<int>(1, static_cast<int>(took.count())) : 0;
  rt.proxies.RecordDelay(name, policy::DelayRecord{FormatTime(std::chrono::system_clock::now()), delay});
  if (!response) {
    bool timed_out = response.error().code() == std::make_error_code(std::errc::timed_out);
    log::Info("delay test of " + name + " failed: " + (timed_out ? "timeout" : response.error().text()));
    co_return timed_out ? Message(504, "Timeout") : Message(503, "An error occurred in the delay test");
  }
  co_return Json(200, json::Value(json::Map{{"delay", delay}}));
}

}  // namespace pellora::proxycore::api
