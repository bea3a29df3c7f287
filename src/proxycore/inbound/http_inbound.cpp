// The HTTP side of the mixed port: the first request head, then CONNECT or
// absolute-URI forwarding.

#include "proxycore/inbound/http_inbound.h"

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "net/capture.h"
#include "proxycore/inbound/http_framer.h"
#include "proxycore/inbound/mixed_listener.h"
#include "proxycore/log/log.h"

namespace pellora::proxycore::inbound {

asio::awaitable<void> ServeConnect(runtime::Runtime& rt, std::unique_ptr<net::TcpStream> client, net::Target target,
                                   std::string rest) {
  route::Metadata m = ClientMetadata(client->socket(), "HTTPS", target);
  net::TcpStream* raw = client.get();
  ReplyFunction reply = [raw](Outcome outcome) -> asio::awaitable<bool> {
    std::string_view text = outcome == Outcome::kConnected ? kEstablished : ErrorReply(outcome);
    error_code ec;
    co_await raw->WriteAll(asio::buffer(text), ec);
    co_return !ec && outcome == Outcome::kConnected;
  };
  co_await Dispatch(rt, std::move(client), std::move(m), std::move(rest), std::move(reply));
}

asio::awaitable<void> ServeHttp(runtime::Runtime& rt, asio::ip::tcp::socket& socket, std::string buffer,
                                Handshake& handshake) {
  std::size_t head = 0;
  while ((head = http::HeadSize(buffer)) == 0) {
    bool ok = co_await ReadMore(socket, buffer, http::kHeadLimit);
    if (!ok) {
      log::Debug("mixed: dropped an HTTP client without a complete request head");
      co_return;
    }
  }
  auto request = http::ParseProxyRequest(std::string_view(buffer).substr(0, head));
  if (!request) {
    {
      error_code ignored;
      co_await asio::async_write(socket, asio::buffer(kBadRequest), net::Capture(ignored));
    }
    co_return;
  }
  handshake.Done();
  auto client = std::make_unique<net::TcpStream>(std::move(socket));
  if (request->connect) {
    // The head buffer is not kept for the life of the tunnel.
    std::string rest = buffer.substr(head);
    std::string().swap(buffer);
    co_await ServeConnect(rt, std::move(client), request->target, std::move(rest));
  } else {
    co_await ServeForwarded(rt, std::move(client), std::move(buffer));
  }
}

}  // namespace pellora::proxycore::inbound
