#pragma once

// An HTTP/2 client connection: nghttp2, driven through its memory I/O over
// the layer below (TCP with prior knowledge, or TLS with ALPN "h2"). It
// carries any number of requests at once; each request is a Stream of its
// own, whose writes are the request body and whose reads are the response
// body. Used by the gRPC layer (one request) and by xhttp (a download and
// its uploads side by side).
//
// Every request stream shares ownership of the connection, which ends when
// the last one is gone. All of them run on one executor whose handlers run
// one at a time: a request that needs bytes from the server reads the layer
// below for everyone, the others wait until it made progress.

#include <memory>
#include <string>
#include <vector>

#include "net/stream.h"

namespace pellora::proxycore::transport {

struct H2Header {
  std::string name;
  std::string value;
};

class H2Connection;

// Starts an HTTP/2 connection over `base`; its preface and SETTINGS go out
// with the first request.
std::shared_ptr<H2Connection> StartH2Connection(std::unique_ptr<net::Stream> base, asio::any_io_executor executor,
                                                error_code& ec);

// Sends a request's headers (":method", ":scheme", ":path", ":authority"
// and any others, in this order); `has_body` false ends the request with
// them. Reads of the returned stream fail with connection_refused unless
// the response's status is 200. Close() ends the whole connection.
asio::awaitable<std::unique_ptr<net::Stream>> OpenH2Request(const std::shared_ptr<H2Connection>& connection,
                                                            const std::vector<H2Header>& headers, bool has_body,
                                                            error_code& ec);

}  // namespace pellora::proxycore::transport
