#pragma once

// A bridge client's way up to its request: the greeting (username and
// password required), the authentication, and the request with its
// destination. Each refusal is answered or not exactly as the bridge's
// protocol says; the caller then closes the connection.

#include <cstdint>
#include <optional>
#include <string>

#include "net/buffered_reader.h"
#include "net/stream.h"

namespace pellora::socks {

struct Credentials {
  std::string user;
  std::string password;
};

struct Request {
  uint8_t command = 0;
  net::Target target;
  std::string raw_address;  // type, address and port as the client sent them
};

// The request, or nullopt when the client was refused or its stream failed.
// Bytes the client sent after the request stay in `reader`.
asio::awaitable<std::optional<Request>> ReadRequest(net::Stream& client, net::BufferedReader& reader,
                                                    const Credentials& credentials);

}  // namespace pellora::socks
