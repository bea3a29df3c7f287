#pragma once

// The HTTP side of the mixed port, past the first request head: CONNECT
// tunnels and absolute-URI requests forwarded with keep-alive.

#include <memory>
#include <string>

#include "net/tcp_stream.h"
#include "proxycore/inbound/dispatch.h"
#include "proxycore/inbound/http_request.h"
#include "proxycore/runtime/runtime.h"

namespace pellora::proxycore::inbound {

// The proxy's own answers; all but kEstablished end the client connection.
inline constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

inline std::string_view ErrorReply(Outcome outcome) { return outcome == Outcome::kRejected ? kForbidden : kBadGateway; }

// Routes and dials the CONNECT target, answers the client and relays;
// `rest` holds what the client sent after the request head.
asio::awaitable<void> ServeConnect(runtime::Runtime& rt, std::unique_ptr<net::TcpStream> client, net::Target target,
                                   std::string rest);

// Serves absolute-URI requests on `client` until either side ends the
// connection; `pending` starts with the first request head.
asio::awaitable<void> ServeForwarded(runtime::Runtime& rt, std::unique_ptr<net::TcpStream> client, std::string pending);

}  // namespace pellora::proxycore::inbound
