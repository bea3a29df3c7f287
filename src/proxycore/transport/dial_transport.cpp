#include "proxycore/transport/dial_transport.h"

#include "net/dial.h"
#include "net/tcp_stream.h"
#include "proxycore/transport/grpc_stream.h"
#include "proxycore/transport/tls13/client_handshake.h"
#include "proxycore/transport/tls_stream.h"
#include "proxycore/transport/ws_stream.h"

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
  auto socket = co_await net::DialTcpSocket(resolve, server_, port_, ec);
  if (ec) co_return nullptr;
  if (!options_.tls) {
    std::unique_ptr<net::Stream> base = std::make_unique<net::TcpStream>(std::move(socket));
    switch (options_.network) {
      case Network::kWebSocket:
        co_return co_await OpenWebSocket(std::move(base), options_.ws, PeerName(), ec);
      case Network::kGrpc:
        co_return co_await OpenGrpcStream(std::move(base), options_.grpc, PeerName(), false, ec);
      case Network::kTcp:
        co_return base;
    }
  }
  std::string alpn;
  auto tls = co_await HandshakeTlsLayer(std::move(socket), alpn, ec);
  if (ec) co_return nullptr;
  switch (options_.network) {
    case Network::kWebSocket:
      co_return co_await OpenWebSocket(std::move(tls), options_.ws, PeerName(), ec);
    case Network::kGrpc:
      if (alpn != "h2") {
        ec = asio::error::no_protocol_option;
        co_return nullptr;
      }
      co_return co_await OpenGrpcStream(std::move(tls), options_.grpc, PeerName(), true, ec);
    case Network::kTcp:
      break;
  }
  co_return tls;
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
