#pragma once

// The SOCKS5 client exchange over an open stream.

#include <string>

#include "net/buffered_reader.h"

namespace pellora::proxycore::outbound {

struct Socks5Credentials {
  std::string user;  // empty: no authentication offered
  std::string password;
};

// Greets, authenticates when credentials are set, sends the request and
// reads the reply; returns the address the server bound. Bytes read past the
// reply stay in `reader`. Fails with connection_refused when the server
// refuses.
asio::awaitable<net::Target> RunSocks5Handshake(net::Stream& stream, net::BufferedReader& reader,
                                                const Socks5Credentials& auth, uint8_t command,
                                                const net::Target& target, error_code& ec);

}  // namespace pellora::proxycore::outbound
