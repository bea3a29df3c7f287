#pragma once

// Client: the program's only client of the service's HTTPS API. Every call is
// one HTTPS request: POST with a compact JSON body, or GET with a query
// string, answered with JSON.
//
// Transport rules: 15 s per request besides the caller's Context; redirects
// are never followed (a 3xx comes back as an answer and fails the status
// test); TLS 1.2+ with certificate verification against the system's store
// (or the trusted CA file of the endpoints unit on a test network); a proxy
// only when the standard proxy environment variables name one. Answers are
// read whole up to 8 MiB (POST) or 2 MiB (GET), counted before decoding.
//
// Thread-safety: immutable after New; copies share one HTTP transport, which
// is safe for concurrent calls. Nothing is retried, nothing is logged.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/records.h"
#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "base/json.h"
#include "platform/records.h"

namespace pellora::backend {

inline constexpr const char* kBadBaseAddress = "backend must use the Pellora HTTPS domain";
inline constexpr const char* kTransportFailed = "backend transport failed";
inline constexpr const char* kStatusPrefix = "backend HTTP ";  // followed by the status in decimal
inline constexpr const char* kInvalidResponseSize = "invalid response size";
inline constexpr const char* kInvalidBackendResponse = "invalid backend response";
inline constexpr const char* kServerUnavailable = "server_unavailable";
inline constexpr const char* kServerRejected = "server_rejected";
inline constexpr const char* kInvalidAPIResponse = "invalid API response";

inline constexpr std::size_t kPostAnswerLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kGetAnswerLimit = 2 * 1024 * 1024;
inline constexpr const char* kUserAgent = "PelloraWindows/0.1.0";

// The user's selection options: a generic map from option name to value.
using Options = json::Map;

class Client {
 public:
  // Accepts only "https://" + the service domain (compared exactly), with no
  // port or port 443 or 8443, no user information, query or fragment, and an
  // empty path or "/". Otherwise "backend must use the Pellora HTTPS domain".
  static Result<Client> New(std::string_view base);

  // Scheme, "://", host and the port as written; no trailing "/".
  const std::string& base() const { return base_; }

  // POST /api/v1/pick with the user's key.
  Result<platform::Pick> Pick(const Context& ctx, const std::string& key, const platform::Device& device,
                              bool require_google) const;
  // As Pick, plus the selection options the service reads; "public_pool"
  // true asks for caps without QUIC and stays local, like "private_protocol".
  Result<platform::Pick> PickOptions(const Context& ctx, const std::string& key, bool require_google,
                                     const Options& options, const platform::Device& device) const;
  // Keeps the lease of `slot` alive with the tunnel's counters.
  Result<> Heartbeat(const Context& ctx, const std::string& slot, const platform::Device& device,
                     const platform::Traffic& traffic) const;
  // Ends the lease of `slot`.
  Result<> Release(const Context& ctx, const std::string& slot) const;
  // Uploads the tail of the event log; falls back to the crash intake once.
  Result<> SendLogs(const Context& ctx, std::string_view log, const platform::Device& device) const;
  Result<KeyCheck> Check(const Context& ctx, const std::string& key, const platform::Device& device) const;
  // Binds the key to this device.
  Result<> Rebind(const Context& ctx, const std::string& key, const platform::Device& device) const;
  // A public access key for the free public pool.
  Result<PublicAccessGrant> PublicAccess(const Context& ctx, const platform::Device& device) const;
  // The personal AmneziaWG profile of an entitled key.
  Result<FreeProfile> PrivateAWG(const Context& ctx, const std::string& key, const platform::Device& device) const;

  Result<std::vector<Country>> Countries(const Context& ctx, const std::string& key) const;
  // The whole update answer as a generic object (empty for a JSON null).
  Result<json::Value> WindowsUpdate(const Context& ctx, const std::string& app_version) const;
  Result<std::vector<std::string>> RecommendedSites(const Context& ctx) const;

 private:
  Client(std::string base, std::string ca_file);

  // POSTs `body` to base_ + path; the answer's bytes, read but not decoded.
  Result<std::string> post(const Context& ctx, std::string_view path, const json::Value& body) const;
  // As post, and decodes the answer into a fresh T.
  template <class T>
  Result<T> post(const Context& ctx, std::string_view path, const json::Value& body) const {
    auto answer = post(ctx, path, body);
    if (!answer) return Fail(answer.error());
    T out{};
    if (!json::Decode(*answer, out)) return Fail(kInvalidBackendResponse);
    return out;
  }
  // GETs base_ + path and query and decodes the answer into a fresh T.
  template <class T>
  Result<T> get(const Context& ctx, std::string_view path_and_query) const {
    auto answer = fetch(ctx, path_and_query);
    if (!answer) return Fail(answer.error());
    T out{};
    if (!json::Decode(*answer, out)) return Fail(kInvalidAPIResponse);
    return out;
  }
  Result<std::string> fetch(const Context& ctx, std::string_view path_and_query) const;

  std::string base_;
  std::string ca_file_;
  std::shared_ptr<const http::Client> http_;
};

}  // namespace pellora::backend
