#include "proxycore/transport/dial_transport.h"

#include "net/dial.h"
#include "net/tcp_stream.h"
#include "proxycore/transport/grpc_stream.h"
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
  auto tls = co_await HandshakeTls(tls_context_, std::move(socket), PeerName(), ec);
  if (ec) co_return nullptr;
  switch (options_.network) {
    case Network::kWebSocket: {
      std::unique_ptr<net::Stream> base = std::make_unique<TlsStream>(std::move(tls));
      co_return co_await OpenWebSocket(std::move(base), options_.ws, PeerName(), ec);
    }
    case Network::kGrpc:
      if (NegotiatedAlpn(*tls.socket) != "h2") {
        ec = asio::error::no_protocol_option;
        co_return nullptr;
      }
      {
        std::unique_ptr<net::Stream> base = std::make_unique<TlsStream>(std::move(tls));
        co_return co_await OpenGrpcStream(std::move(base), options_.grpc, PeerName(), true, ec);
      }
    case Network::kTcp:
      break;
  }
  co_return std::make_unique<TlsStream>(std::move(tls));
}

}  // namespace pellora::proxycore::transport
