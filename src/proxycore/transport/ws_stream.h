#pragma once

// The WebSocket layer (binary messages) over TCP or TLS: every write is one
// message; a read returns the bytes of every frame that has arrived.

#include <map>
#include <memory>
#include <string>

#include "net/stream.h"

namespace pellora::proxycore::transport {

struct WsOptions {
  std::string path = "/";
  // Extra request headers; a "Host" member replaces the Host header.
  std::map<std::string, std::string> headers;
};

// Opens a WebSocket to `host` (the Host header unless the options set one)
// over an established connection (TCP or TLS), within the handshake
// deadline.
asio::awaitable<std::unique_ptr<net::Stream>> OpenWebSocket(std::unique_ptr<net::Stream> inner,
                                                            const WsOptions& options, const std::string& host,
                                                            error_code& ec);

}  // namespace pellora::proxycore::transport
