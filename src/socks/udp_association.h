#pragma once

// UDP ASSOCIATE: a UDP socket on 127.0.0.1 whose datagrams, each with a
// SOCKS5 header naming its destination, go through the bridge's dialer,
// one flow per destination; answers come back with the destination's
// address exactly as the client wrote it. The association lasts as long as
// the client's TCP connection.
//
// Only the client may use the socket: datagrams must come from the IP
// address of its TCP connection (and from the address and port its request
// declared, when it declared one); the first datagram that passes fixes the
// client's address for the rest of the association.

#include <boost/asio/ip/tcp.hpp>

#include "base/context.h"
#include "net/dialer.h"
#include "socks/request.h"

namespace pellora::socks {

// Replies to the request, then serves until `client` ends (or `server`
// does); closes `client` on the way out.
asio::awaitable<void> ServeUdpAssociate(net::Stream& client, const asio::ip::tcp::endpoint& client_peer,
                                        const Request& request, net::Dialer& dialer, const Context& server);

}  // namespace pellora::socks
