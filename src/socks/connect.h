#pragma once

// CONNECT: dials the destination through the bridge's dialer and relays
// bytes both ways until both directions have ended or the server closes.

#include <memory>

#include "base/context.h"
#include "net/dialer.h"
#include "socks/request.h"

namespace pellora::socks {

// `client` carries what the client sent after its request first. Ends when
// the relay does or `server` ends.
asio::awaitable<void> ServeConnect(net::Stream& client, const Request& request, net::Dialer& dialer,
                                   const Context& server);

}  // namespace pellora::socks
