#pragma once

// The SOCKS5 bridge: a small SOCKS5 server on 127.0.0.1 that requires a
// user name and password and forwards CONNECT and UDP ASSOCIATE through a
// dialer (in the AWG worker, the tunnel's user-space stack). At most 128
// clients at once: one more is closed at once, before any byte. Each client
// has 10 s for its greeting, authentication and request together. Nothing
// is logged; the only errors reported are those of Start.

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/dialer.h"
#include "net/task_group.h"
#include "socks/request.h"

namespace pellora::socks {

inline constexpr const char* kInvalidSettings = "invalid loopback bridge settings";
inline constexpr const char* kPortUnavailable = "bridge port unavailable";

class Server {
 public:
  // Listens on `listen` ("127.0.0.1:<port>"; port 0 takes a free one) and
  // serves on `executor`, whose thread must run until Close returns.
  // `dialer` must outlive the server. The user name must not be empty and
  // the password must have at least 24 bytes.
  static Result<std::unique_ptr<Server>> Start(asio::any_io_executor executor, const Context& parent,
                                               std::string_view listen, Credentials credentials, net::Dialer* dialer);
  // Closes it if that has not been done.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops accepting, closes every client and returns once every task of
  // the server has ended. Not to be called on the executor's thread.
  void Close();

  uint16_t port() const { return port_; }

 private:
  Server(asio::ip::tcp::acceptor acceptor, const Context& parent, Credentials credentials, net::Dialer& dialer);
  asio::awaitable<void> Accept();
  asio::awaitable<void> Serve(asio::ip::tcp::socket socket);
  asio::awaitable<void> Shutdown();

  asio::any_io_executor executor_;
  const Context context_;  // cancelled by Close
  const Credentials credentials_;
  net::Dialer& dialer_;
  asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::size_t clients_open_ = 0;
  std::set<net::Stream*> clients_;  // to close them all on Close
  net::TaskGroup tasks_;            // the accept task and one per client
  bool closed_ = false;
};

}  // namespace pellora::socks
