#pragma once

// The xhttp layer: one tunnelled stream carried by ordinary HTTP requests
// of one session (xhttp_session.h): the download as a long response body,
// the upload as one streaming request body (stream-up, stream-one) or as
// numbered requests (packet-up). Over HTTP/2 the requests are streams of
// the one connection, and up to 4 upload packets await their answers at
// once (the server puts them back in order); over HTTP/1.1 each request
// that runs at the same time as another has a connection of its own, and
// upload packets follow each other on one kept-alive connection.
//
// A write returns once its bytes are handed to HTTP; in packet-up, an
// upload the server refused shows on a later write.

#include <functional>
#include <memory>
#include <string>

#include "net/stream.h"
#include "proxycore/transport/xhttp_session.h"

namespace pellora::proxycore::transport {

struct XhttpOptions {
  std::string host;  // the Host header; the server name when empty
  std::string path = "/";
  xhttp::Mode mode = xhttp::Mode::kAuto;
};

// Makes one more connection to the server, through the same layers (TCP,
// TLS) as the first.
using ConnectionDial = std::function<asio::awaitable<std::unique_ptr<net::Stream>>(error_code&)>;

struct XhttpPeer {
  std::string host;    // Host / :authority
  bool tls = false;    // the :scheme
  bool http2 = false;  // the connections speak HTTP/2 (ALPN "h2")
};

// Opens a session in `mode` (resolved, never kAuto) over `first`, an
// established connection; `dial` makes the further HTTP/1.1 connections.
// The requests' heads are sent before it returns; a refusal by the server
// shows on the first read.
asio::awaitable<std::unique_ptr<net::Stream>> OpenXhttp(std::unique_ptr<net::Stream> first, const ConnectionDial& dial,
                                                        const XhttpPeer& peer, const std::string& path,
                                                        xhttp::Mode mode, error_code& ec);

}  // namespace pellora::proxycore::transport
