#include "proxycore/transport/ws_stream.h"

#include <strings.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "net/deadline.h"
#include "net/dial.h"

namespace pellora::proxycore::transport {

namespace websocket = boost::beast::websocket;

namespace {

template <class Next>
class WsStream final : public net::Stream {
 public:
  WsStream(Next next, std::shared_ptr<asio::ssl::context> keep) : ws_(std::move(next)), keep_(std::move(keep)) {}

  asio::awaitable<void> Handshake(const WsOptions& options, const std::string& host, error_code& ec) {
    std::string host_header = host;
    for (const auto& [name, value] : options.headers) {
      if (strcasecmp(name.c_str(), "host") == 0) host_header = value;
    }
    ws_.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) {
        if (strcasecmp(name.c_str(), "host") != 0) request.set(name, value);
      }
    }));
    ws_.binary(true);
    ws_.auto_fragment(false);
    net::Deadline deadline(ws_.get_executor(), net::kHandshakeTimeout, [this] { Close(); });
    std::string path = options.path.empty() ? "/" : options.path;
    co_await ws_.async_handshake(host_header, path, asio::redirect_error(asio::use_awaitable, ec));
    deadline.Disarm();
    if (deadline.expired()) ec = asio::error::timed_out;
  }

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    std::size_t n = co_await ws_.async_read_some(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::closed) ec = asio::error::eof;
    co_return ec ? 0 : n;
  }

  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    co_await ws_.async_write(buffer, asio::redirect_error(asio::use_awaitable, ec));
  }

  // A close frame would end both directions: nothing is sent.
  asio::awaitable<void> ShutdownWrite(error_code& ec) override {
    ec = {};
    co_return;
  }

  void Close() override {
    error_code ignored;
    boost::beast::get_lowest_layer(ws_).close(ignored);
  }

 private:
  websocket::stream<Next> ws_;
  std::shared_ptr<asio::ssl::context> keep_;  // outlives the TLS layer in ws_
};

template <class Next>
asio::awaitable<std::unique_ptr<net::Stream>> Open(Next next, std::shared_ptr<asio::ssl::context> keep,
                                                   const WsOptions& options, const std::string& host, error_code& ec) {
  auto stream = std::make_unique<WsStream<Next>>(std::move(next), std::move(keep));
  co_await stream->Handshake(options, host, ec);
  if (ec) co_return nullptr;
  co_return stream;
}

}  // namespace

asio::awaitable<std::unique_ptr<net::Stream>> HandshakeWebSocket(asio::ip::tcp::socket socket, const WsOptions& options,
                                                                 const std::string& host, error_code& ec) {
  co_return co_await Open(std::move(socket), nullptr, options, host, ec);
}

asio::awaitable<std::unique_ptr<net::Stream>> HandshakeWebSocket(TlsConnection connection, const WsOptions& options,
                                                                 const std::string& host, error_code& ec) {
  co_return co_await Open(std::move(*connection.socket), std::move(connection.context), options, host, ec);
}

}  // namespace pellora::proxycore::transport
