#pragma once

// The program's HTTP(S) client on libcurl: one request per call, bounded by
// the caller's Context and a per-request limit, answers read up to a byte
// limit, redirects not followed unless asked, TLS 1.2 or newer with
// certificate verification always on.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace pellora::http {

enum class ProxyUse {
  kEnvironment,  // the standard proxy environment variables, if set
  kNone,         // never a proxy, whatever the environment says
  kExplicit,     // Request::proxy_url
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent for any method other than GET
  // The limit for the whole exchange, besides the caller's Context.
  std::chrono::milliseconds timeout{15000};
  // Answer bodies longer than this are cut off and flagged.
  std::size_t max_body = 2 * 1024 * 1024;
  bool follow_redirects = false;
  ProxyUse proxy = ProxyUse::kEnvironment;
  std::string proxy_url;
  // A PEM bundle to trust instead of the system's store (test networks).
  std::string ca_file;
  // Whether the body of an answer with this status is read; empty: always.
  // An unwanted body is not waited for: the call returns at the end of the
  // answer's head with the status and an empty body. Not for redirects
  // that are followed.
  std::function<bool(long status)> body_wanted;
};

struct Response {
  long status = 0;
  std::string body;  // empty when body_unreadable
  // The status arrived but the body did not come whole: it was longer than
  // Request::max_body, or the transfer broke off (connection, time limit or
  // the end of the Context) while it was read.
  bool body_unreadable = false;
};

inline constexpr const char* kTransportFailed = "http transport failed";

// Safe for concurrent use; calls share connections (and TLS sessions) so a
// second request to the same host reuses the first one's connection.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Fails with kTransportFailed when no status arrived: connection, TLS,
  // time limit or the end of the Context. A status of any value is an answer,
  // also when its body then could not be read.
  Result<Response> Do(const Context& ctx, const Request& request) const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace pellora::http
