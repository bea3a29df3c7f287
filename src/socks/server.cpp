#include "socks/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "net/buffered_stream.h"
#include "net/capture.h"
#include "net/deadline.h"
#include "net/tcp_stream.h"
#include "socks/connect.h"
#include "socks/udp_association.h"
#include "wire/host_port.h"
#include "wire/socks5.h"

namespace pellora::socks {
namespace {

using asio::ip::tcp;

constexpr std::size_t kMaxClients = 128;
constexpr std::size_t kMinPasswordSize = 24;
constexpr auto kRequestLimit = std::chrono::seconds(10);

}  // namespace

Result<std::unique_ptr<Server>> Server::Start(asio::any_io_executor executor, const Context& parent,
                                              std::string_view listen, Credentials credentials, net::Dialer* dialer) {
  auto address = wire::ParseHostPort(listen, {.listen = true});
  if (!address || address->host != "127.0.0.1" || credentials.user.empty() ||
      credentials.password.size() < kMinPasswordSize || !dialer) {
    return Fail(kInvalidSettings);
  }
  tcp::acceptor acceptor(executor);
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), address->port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail(kPortUnavailable);
  std::unique_ptr<Server> server(new Server(std::move(acceptor), parent, std::move(credentials), *dialer));
  server->tasks_.Spawn(server->Accept());
  return server;
}

Server::Server(tcp::acceptor acceptor, const Context& parent, Credentials credentials, net::Dialer& dialer)
    : executor_(acceptor.get_executor()),
      context_(parent.WithCancel()),
      credentials_(std::move(credentials)),
      dialer_(dialer),
      acceptor_(std::move(acceptor)),
      port_(acceptor_.local_endpoint().port()),
      tasks_(executor_) {}

Server::~Server() { Close(); }

void Server::Close() {
  if (closed_) return;
  closed_ = true;
  context_.Cancel();
  asio::co_spawn(executor_, Shutdown(), asio::use_future).get();
}

asio::awaitable<void> Server::Shutdown() {
  error_code ignored;
  acceptor_.close(ignored);
  for (net::Stream* client : clients_) client->Close();
  co_await tasks_.Wait();
}

asio::awaitable<void> Server::Accept() {
  while (acceptor_.is_open()) {
    error_code ec;
    tcp::socket socket = co_await acceptor_.async_accept(net::Capture(ec));
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment instead of spinning.
      asio::steady_timer pause(executor_, std::chrono::milliseconds(100));
      co_await pause.async_wait(net::Capture(ec));
      continue;
    }
    if (clients_open_ >= kMaxClients) {
      socket.close(ec);
      continue;
    }
    ++clients_open_;
    tasks_.Spawn(Serve(std::move(socket)));
  }
}

asio::awaitable<void> Server::Serve(tcp::socket socket) {
  error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  std::unique_ptr<net::Stream> client = std::make_unique<net::TcpStream>(std::move(socket));
  net::Stream* const connection = client.get();
  clients_.insert(connection);
  net::BufferedReader reader;
  std::optional<Request> request;
  {
    net::Deadline limit(executor_, kRequestLimit, [connection] { connection->Close(); });
    request = co_await ReadRequest(*client, reader, credentials_);
  }
  if (request) {
    // What the client sent after its request is read first.
    client = std::make_unique<net::BufferedStream>(std::move(client), std::move(reader));
    if (request->command == wire::kSocks5Connect) {
      co_await ServeConnect(*client, *request, dialer_, context_);
    } else if (request->command == wire::kSocks5UdpAssociate) {
      co_await ServeUdpAssociate(*client, peer, *request, dialer_, context_);
    } else {
      const std::string reply = wire::BuildSocks5Reply(wire::Socks5Reply::kCommandNotSupported, {"0.0.0.0", 0});
      co_await client->WriteAll(asio::buffer(reply), ec);
    }
  }
  client->Close();
  clients_.erase(connection);
  --clients_open_;
}

}  // namespace pellora::socks
