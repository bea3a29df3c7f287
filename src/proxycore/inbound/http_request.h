#pragma once

// HTTP proxy requests, without I/O: the request head as the client sent it,
// and what the proxy makes of it (CONNECT target, or an absolute-URI
// request rewritten to origin form for the server).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/stream.h"

namespace pellora::proxycore::inbound::http {

// The end of the head (just after the blank line) in `data`, or 0 when it
// is not complete yet.
std::size_t HeadSize(std::string_view data);

struct ProxyRequest {
  bool connect = false;
  net::Target target;
  // For absolute-URI requests: the head to send to the server, in origin
  // form, without hop-by-hop and proxy headers.
  std::string upstream_head;
};

// Parses a complete head; nullopt when malformed or not a proxy request
// (origin-form target, unsupported scheme, bad port).
std::optional<ProxyRequest> ParseProxyRequest(std::string_view head);

}  // namespace pellora::proxycore::inbound::http
