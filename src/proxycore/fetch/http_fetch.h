#pragma once

// One HTTP or HTTPS request over a connection that `dial` opens (DIRECT or
// any outbound). HTTPS verifies the server against the system's store and,
// when given, an extra PEM bundle; the host name (or IP address) must match
// the certificate. Redirects are not followed; the whole exchange is bounded
// by `timeout`, the answer body by `max_body`.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "net/stream.h"
#include "proxycore/outbound/outbound.h"

namespace pellora::proxycore::fetch {

using DialFunction = std::function<asio::awaitable<std::unique_ptr<net::Stream>>(net::Target target, error_code& ec)>;

// A DialFunction that dials through `outbound` (which must outlive the
// returned operation).
DialFunction DialThrough(outbound::Outbound& outbound);

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https://, as wire::ParseHttpUrl reads it
  std::string content_type;
  std::string accept;
  std::string body;
  std::size_t max_body = 1 << 20;
  std::chrono::milliseconds timeout{10000};
};

struct Response {
  unsigned status = 0;
  std::string body;
};

// Fails with the system error timed_out when `timeout` passes, with
// "http fetch failed" for any other failure (dial, TLS, protocol, a body
// over the limit).
asio::awaitable<Result<Response>> Fetch(asio::any_io_executor executor, DialFunction dial, Request request,
                                        std::string extra_ca_file);

}  // namespace pellora::proxycore::fetch
