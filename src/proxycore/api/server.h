#pragma once

// The controller: REST over plain HTTP/1.1 on "external-controller". Every
// request must carry "Authorization: Bearer <secret>" (401 otherwise).
// Requests are bounded (16 KiB head, 64 KiB body) and every read and write
// has a 30 s deadline.

#include <boost/asio/ip/tcp.hpp>

#include "proxycore/runtime/runtime.h"

namespace pellora::proxycore::api {

// Accepts until the acceptor is closed. `rt` must outlive it.
asio::awaitable<void> ServeController(runtime::Runtime& rt, asio::ip::tcp::acceptor& acceptor);

}  // namespace pellora::proxycore::api
