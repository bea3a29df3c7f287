#pragma once

// Opens the stream layers of one outbound to its server: TCP, then TLS when
// asked (OpenSSL, or our own client with a browser's ClientHello or for
// REALITY), then WebSocket, gRPC or xhttp when asked. Built once per outbound (the
// TLS context with its trust store is shared by all its connections).

#include <memory>
#include <string>

#include "net/dial.h"
#include "proxycore/transport/transport_options.h"

namespace pellora::proxycore::transport {

class TransportDialer {
 public:
  // Fails when the TLS context cannot be built (unreadable trust bundle).
  static Result<TransportDialer> Make(TransportOptions options, std::string server, uint16_t port);

  asio::awaitable<std::unique_ptr<net::Stream>> Dial(const net::ResolveFunction& resolve, error_code& ec) const;

  const TransportOptions& options() const { return options_; }
  const std::string& server() const { return server_; }
  uint16_t port() const { return port_; }

 private:
  // The TLS layer over `socket`: the OpenSSL transport, or our own client
  // when the options name a browser fingerprint. `alpn` receives the
  // protocol the server picked.
  asio::awaitable<std::unique_ptr<net::Stream>> HandshakeTlsLayer(asio::ip::tcp::socket socket, std::string& alpn,
                                                                  error_code& ec) const;

  // TCP, then the TLS layer when the options ask for TLS.
  asio::awaitable<std::unique_ptr<net::Stream>> DialConnection(const net::ResolveFunction& resolve, std::string& alpn,
                                                               error_code& ec) const;
  // The xhttp session over `first`, the connection Dial made, whose
  // server picked `alpn`; further connections come from DialConnection.
  asio::awaitable<std::unique_ptr<net::Stream>> OpenXhttpLayer(std::unique_ptr<net::Stream> first,
                                                               const std::string& alpn,
                                                               const net::ResolveFunction& resolve,
                                                               error_code& ec) const;

  // The name sent as SNI, verified in the certificate, and used as the
  // HTTP host: "servername" / "sni", else the server.
  const std::string& PeerName() const;

  TransportOptions options_;
  std::string server_;
  uint16_t port_ = 0;
  std::shared_ptr<asio::ssl::context> tls_context_;
};

}  // namespace pellora::proxycore::transport
