#pragma once

// The mixed port: HTTP proxy and SOCKS5 on one listener, told apart by the
// first byte (5 = SOCKS5, an ASCII letter = HTTP). The whole handshake of a
// client must finish within 10 s, and at most kHandshakeSlots clients are in
// their handshake at once (see Handshake); the request head is limited to
// 64 KiB. A client that breaks the protocol is dropped alone.

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "proxycore/inbound/handshake.h"
#include "proxycore/runtime/runtime.h"

namespace pellora::proxycore::inbound {

// At 64 KiB of head buffer each, at most 32 MiB in handshakes.
inline constexpr std::size_t kHandshakeSlots = 512;

// Accepts until the acceptor is closed. `rt` must outlive it.
asio::awaitable<void> ServeMixed(runtime::Runtime& rt, asio::ip::tcp::acceptor& acceptor);

// Appends what the client sends next to `buffer` (at most 4 KiB at a time);
// false on end of stream, an error or when `buffer` would exceed `limit`.
asio::awaitable<bool> ReadMore(asio::ip::tcp::socket& socket, std::string& buffer, std::size_t limit);

// The protocol handlers; `buffer` holds what was read so far, `handshake`
// (which closes `socket` when it ends the client) bounds the handshake and
// must be done before the dial and the relay.
asio::awaitable<void> ServeHttp(runtime::Runtime& rt, asio::ip::tcp::socket& socket, std::string buffer,
                                Handshake& handshake);
asio::awaitable<void> ServeSocks5(runtime::Runtime& rt, asio::ip::tcp::socket& socket, std::string buffer,
                                  Handshake& handshake);
// The UDP ASSOCIATE of a SOCKS5 client; lasts as long as `control`.
asio::awaitable<void> ServeSocks5Udp(runtime::Runtime& rt, asio::ip::tcp::socket control);

}  // namespace pellora::proxycore::inbound
