#include "proxycore/transport/dial_transport.h"

#include "net/dial.h"
#include "net/tcp_stream.h"
#include "proxycore/transport/grpc_stream.h"
#include "proxycore/transport/tls13/client_handshake.h"
#include "proxycore/transport/tls_stream.h"
#include "proxycore/transport/ws_stream.h"
#include "proxycore/transport/xhttp_stream.h"

namespace pellora::proxycore::transport {

Result<TransportDialer> TransportDialer::Make(TransportOptions options, std::string server, uint16_t port) {
  TransportDialer dialer;
  if (options.tls) {
    auto context = MakeTlsClientContext(options.tls_options);
    if (!context) return Fail(context.error());
    dialer.tls_context_ = *context;
  }
  dialer.options_ = std::move(options);
  dialer.server_ = std::move(server);
  dialer.port_ = port;
  return dialer;
}

const std::string& TransportDialer::PeerName() const {
  return options_.tls_options.server_name.empty() ? server_ : options_.tls_options.server_name;
}

asio::awaitable<std::unique_ptr<net::Stream>> TransportDialer::Dial(const net::ResolveFunction& resolve,
                                                                    error_code& ec) const {
  std::string alpn;
  auto base = co_await DialConnection(resolve, alpn, ec);
  if (ec) co_return nullptr;
  switch (options_.network) {
    case Network::kWebSocket:
      co_return co_await OpenWebSocket(std::move(base), options_.ws, PeerName(), ec);
    case Network::kGrpc:
      if (options_.tls && alpn != "h2") {
        ec = asio::error::no_protocol_option;
        co_return nullptr;
      }
      co_return co_await OpenGrpcStream(std::move(base), options_.grpc, PeerName(), options_.tls, ec);
    case Network::kXhttp:
      co_return co_await OpenXhttpLayer(std::move(base), alpn, resolve, ec);
    case Network::kTcp:
      break;
  }
  co_return base;
}

asio::awaitable<std::unique_ptr<net::Stream>> TransportDialer::DialConnection(const net::ResolveFunction& resolve,
                                                                              std::string& alpn, error_code& ec) const {
  auto socket = co_await net::DialTcpSocket(resolve, server_, port_, ec);
  if (ec) co_return nullptr;
  if (!options_.tls) co_return std::make_unique<net::TcpStream>(std::move(socket));
  co_return co_await HandshakeTlsLayer(std::move(socket), alpn, ec);
}

asio::awaitable<std::unique_ptr<net::Stream>> TransportDialer::OpenXhttpLayer(std::unique_ptr<net::Stream> first,
                                                                              const std::string& alpn,
                                                                              const net::ResolveFunction& resolve,
                                                                              error_code& ec) const {
  // REALITY connections are HTTP/2 whatever the server's ALPN says: that
  // is what a REALITY server expects; without TLS there is no way to agree
  // on HTTP/2, so it is HTTP/1.1.
  const bool reality = options_.tls_options.reality.has_value();
  const XhttpPeer peer{options_.xhttp.host.empty() ? PeerName() : options_.xhttp.host, options_.tls,
                       alpn == "h2" || reality};
  // Further connections (HTTP/1.1) outlive this call and this dialer.
  auto self = std::make_shared<const TransportDialer>(*this);
  const ConnectionDial dial = [self, resolve](error_code& dial_ec) -> asio::awaitable<std::unique_ptr<net::Stream>> {
    std::string ignored;
    co_return co_await self->DialConnection(resolve, ignored, dial_ec);
  };
  co_return co_await OpenXhttp(std::move(first), dial, peer, options_.xhttp.path,
                               xhttp::ResolveMode(options_.xhttp.mode, reality), ec);
}

asio::awaitable<std::unique_ptr<net::Stream>> TransportDialer::HandshakeTlsLayer(asio::ip::tcp::socket socket,
                                                                                 std::string& alpn,
                                                                                 error_code& ec) const {
  const TlsOptions& tls_options = options_.tls_options;
  if (tls_options.fingerprint.empty()) {
    auto tls = co_await HandshakeTls(tls_context_, std::move(socket), PeerName(), ec);
    if (ec) co_return nullptr;
    alpn = NegotiatedAlpn(*tls.socket);
    co_return std::make_unique<TlsStream>(std::move(tls));
  }
  tls13::ClientSettings settings{tls13::PickHelloShape(tls_options.fingerprint),
                                 PeerName(),
                                 tls_options.alpn,
                                 tls_options.skip_verify,
                                 tls_context_,
                                 tls_options.reality};
  std::unique_ptr<net::Stream> tcp = std::make_unique<net::TcpStream>(std::move(socket));
  auto tls = co_await tls13::HandshakeTls13(std::move(tcp), settings, ec);
  if (ec) co_return nullptr;
  alpn = tls->alpn();
  co_return tls;
}

}  // namespace pellora::proxycore::transport
