#pragma once

// The WebSocket layer (binary messages) over TCP or TLS: every write is one
// message, reads return message bytes as they arrive.

#include <map>
#include <memory>
#include <string>

#include "net/stream.h"
#include "proxycore/transport/tls_stream.h"

namespace pellora::proxycore::transport {

struct WsOptions {
  std::string path = "/";
  // Extra request headers; a "Host" member replaces the Host header.
  std::map<std::string, std::string> headers;
};

// Opens a WebSocket to `host` (the Host header unless the options set one)
// over an established connection, within the handshake deadline.
asio::awaitable<std::unique_ptr<net::Stream>> HandshakeWebSocket(asio::ip::tcp::socket socket, const WsOptions& options,
                                                                 const std::string& host, error_code& ec);
asio::awaitable<std::unique_ptr<net::Stream>> HandshakeWebSocket(TlsConnection connection, const WsOptions& options,
                                                                 const std::string& host, error_code& ec);

}  // namespace pellora::proxycore::transport
