#include "backend/client.h"

#include <chrono>

#include "endpoints/endpoints.h"
#include "wire/url.h"

namespace pellora::backend {
namespace {

constexpr std::chrono::seconds kRequestLimit{15};

bool AcceptableBase(const wire::Url& url) {
  return url.scheme == "https" && url.host == endpoints::ServiceDomain() && !url.has_user_info && !url.query &&
         !url.fragment && (url.path.empty() || url.path == "/") &&
         (url.port == 0 || url.port == 443 || url.port == 8443);
}

}  // namespace

Client::Client(std::string base, std::string ca_file)
    : base_(std::move(base)), ca_file_(std::move(ca_file)), http_(std::make_shared<const http::Client>()) {}

Result<Client> Client::New(std::string_view base) {
  auto url = wire::ParseUrl(base);
  if (!url || !AcceptableBase(*url)) return Fail(kBadBaseAddress);
  std::string address = url->scheme + "://" + url->host;
  if (url->port != 0) address += ":" + std::to_string(url->port);
  return Client(std::move(address), endpoints::TrustedCAFile());
}

Result<std::string> Client::post(const Context& ctx, std::string_view path, const json::Value& body) const {
  http::Request request;
  request.method = "POST";
  request.url = base_ + std::string(path);
  request.headers = {{"Content-Type", "application/json"}, {"User-Agent", kUserAgent}};
  request.body = json::Write(body);
  request.timeout = kRequestLimit;
  request.max_body = kPostAnswerLimit;
  request.ca_file = ca_file_;
  request.body_wanted = [](long status) { return status >= 200 && status <= 299; };
  auto response = http_->Do(ctx, request);
  if (!response) return Fail(kTransportFailed);
  if (response->status < 200 || response->status > 299) {
    return Fail(kStatusPrefix + std::to_string(response->status));
  }
  if (response->body_unreadable) return Fail(kInvalidResponseSize);
  return std::move(response->body);
}

Result<std::string> Client::fetch(const Context& ctx, std::string_view path_and_query) const {
  http::Request request;
  request.method = "GET";
  request.url = base_ + std::string(path_and_query);
  request.timeout = kRequestLimit;
  request.max_body = kGetAnswerLimit;
  request.ca_file = ca_file_;
  request.body_wanted = [](long status) { return status == 200; };
  auto response = http_->Do(ctx, request);
  if (!response) return Fail(kServerUnavailable);
  if (response->status != 200) return Fail(kServerRejected);
  if (response->body_unreadable) return Fail(kInvalidAPIResponse);
  return std::move(response->body);
}

}  // namespace pellora::backend
