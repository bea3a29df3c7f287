#pragma once

// The gRPC layer: one bidirectional-streaming call ("/<service>/Tun") on an
// HTTP/2 connection of its own (h2_connection.h: TCP with prior knowledge,
// or TLS with ALPN "h2"), carrying the tunnelled bytes in gun framing
// (gun_framing.h).

#include <memory>
#include <string>

#include "net/stream.h"

namespace pellora::proxycore::transport {

struct GrpcOptions {
  std::string service_name;  // "GunService" when empty
};

// Starts the call over `base`; the HTTP/2 preface and request headers are
// sent before it returns. `authority` is the :authority and `tls` picks the
// :scheme.
asio::awaitable<std::unique_ptr<net::Stream>> OpenGrpcStream(std::unique_ptr<net::Stream> base,
                                                             const GrpcOptions& options, const std::string& authority,
                                                             bool tls, error_code& ec);

}  // namespace pellora::proxycore::transport
