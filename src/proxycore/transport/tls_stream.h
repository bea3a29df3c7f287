#pragma once

// The TLS layer over a connected TCP socket.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <memory>

#include "net/stream.h"
#include "proxycore/transport/tls_context.h"

namespace pellora::proxycore::transport {

using TlsSocket = asio::ssl::stream<asio::ip::tcp::socket>;

// Runs the client handshake over `socket`: SNI and host-name (or IP)
// verification for `server_name`, within the handshake deadline. The
// returned socket keeps `context` alive.
struct TlsConnection {
  std::shared_ptr<asio::ssl::context> context;
  std::unique_ptr<TlsSocket> socket;
};
asio::awaitable<TlsConnection> HandshakeTls(std::shared_ptr<asio::ssl::context> context, asio::ip::tcp::socket socket,
                                            const std::string& server_name, error_code& ec);

// The negotiated ALPN protocol, empty when none.
std::string NegotiatedAlpn(TlsSocket& socket);

class TlsStream final : public net::Stream {
 public:
  explicit TlsStream(TlsConnection connection) : connection_(std::move(connection)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override;
  // TLS has no half close that keeps reading: nothing is sent.
  asio::awaitable<void> ShutdownWrite(error_code& ec) override;
  void Close() override;

 private:
  TlsConnection connection_;
};

}  // namespace pellora::proxycore::transport
