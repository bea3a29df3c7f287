/*
 * Sends requests to the local controller and turns its answers into values or short fixed error
 * texts. The public calls go through send, which adds the address, secret and limits, and Traffic
 * reaches it by way of get, which also checks the status and body. Names and identifiers are
 * escaped before they enter a path.
 */
#include "cores/controller.h"

#include "base/query_escape.h"
#include "cores/outbound_translation.h"
#include "cores/url_escape.h"
#include "endpoints/endpoints.h"

namespace pellora::cores {
namespace {

constexpr std::chrono::milliseconds kRequestLimit{3000};
constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxDelayAnswerBytes = 4096;
constexpr std::size_t kMaxConnectionIdBytes = 64;

// Accepts 204 as well as 200, for calls where the answer's content is not needed.
bool Succeeded(long status) { return status == 200 || status == 204; }

struct DelayAnswer {
  int delay = 0;
};
bool Read(const json::Value& v, DelayAnswer& out) { return json::Reader(v).Field("delay", out.delay).ok(); }

struct TrafficAnswer {
  uint64_t uploadTotal = 0;
  uint64_t downloadTotal = 0;
};
bool Read(const json::Value& v, TrafficAnswer& out) {
  return json::Reader(v).Field("uploadTotal", out.uploadTotal).Field("downloadTotal", out.downloadTotal).ok();
}

}  // namespace

// The constructor is private, so a Controller is first made here and its port and secret have
// passed these checks.
std::optional<Controller> NewController(uint16_t port, std::string_view secret) {
  if (port == 0 || secret.size() < kMinSecretBytes) return std::nullopt;
  return Controller(port, std::string(secret));
}

// The client is held by a shared pointer to const, so copies of a Controller use the same client.
Controller::Controller(uint16_t port, std::string secret)
    : port_(port), secret_(std::move(secret)), client_(std::make_shared<const http::Client>()) {}

Result<http::Response> Controller::send(const Context& ctx, const std::string& method, const std::string& path,
                                        std::string body, std::size_t max_body) const {
  http::Request request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
  request.headers = {{"Authorization", "Bearer " + secret_}};
  // Only a request with a body declares a content type; the test must precede the move of the body
  // below.
  if (!body.empty()) request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  request.timeout = kRequestLimit;
  request.max_body = max_body;
  request.proxy = http::ProxyUse::kNone;
  return client_->Do(ctx, request);
}

Result<std::string> Controller::get(const Context& ctx, const std::string& path) const {
  auto response = send(ctx, "GET", path, {}, kMaxAnswerBytes);
  if (!response) return Fail("local controller unreachable");
  if (response->status != 200) return Fail("local controller rejected request");
  // Tested after the status, so an error answer with an oversized body is still reported as a
  // rejection.
  if (response->body_unreadable) return Fail("controller response too large");
  return std::move(response->body);
}

Result<> Controller::Select(const Context& ctx, std::string_view name) const {
  std::string body = json::Write(json::Map{{"name", std::string(name)}});
  // The answer's body is not read: a limit of 0 stops at its first byte.
  auto response = send(ctx, "PUT", "/proxies/PROXY", std::move(body), 0);
  if (!response) return Fail("node selection failed");
  if (!Succeeded(response->status)) return Fail("node rejected");
  return {};
}

Result<int> Controller::Delay(const Context& ctx, std::string_view name) const {
  // Escaping keeps a slash or question mark in a node name from changing the path. The 2500 ms
  // given to the core is below the 3000 ms request limit, which leaves 500 ms for the core to
  // report its own timeout.
  std::string path =
      "/proxies/" + escapePathSegment(name) + "/delay?timeout=2500&url=" + QueryEscape(endpoints::DelayTestURL());
  auto response = send(ctx, "GET", path, {}, kMaxDelayAnswerBytes);
  if (!response) return Fail("node probe failed");
  if (response->status != 200) return Fail("node unavailable");
  DelayAnswer answer;
  // An unreadable or undecodable answer and a delay of 0 or less all count as a timeout, so a
  // returned delay is at least 1.
  if (response->body_unreadable || !json::Decode(response->body, answer) || answer.delay <= 0)
    return Fail("node timeout");
  return answer.delay;
}

Result<> Controller::CloseConnection(const Context& ctx, std::string_view id) const {
  if (id.empty() || id.size() > kMaxConnectionIdBytes) return Fail("invalid connection id");
  // A body limit of 0 is enough because only the status matters. Failures carry the same texts as
  // those of Select, so a caller cannot tell the two calls apart by the message.
  auto response = send(ctx, "DELETE", "/connections/" + escapePathSegment(id), {}, 0);
  if (!response) return Fail("node selection failed");
  if (!Succeeded(response->status)) return Fail("node rejected");
  return {};
}

// Asks the same path as Connections but decodes just the two totals, so the individual connections
// are not turned into records.
Result<platform::Traffic> Controller::Traffic(const Context& ctx) const {
  auto body = get(ctx, "/connections");
  if (!body) return Fail(body.error());
  TrafficAnswer answer;
  if (!json::Decode(*body, answer)) return Fail("invalid traffic response");
  return platform::Traffic{answer.uploadTotal, answer.downloadTotal};
}

}  // namespace pellora::cores
