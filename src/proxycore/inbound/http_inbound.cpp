// The HTTP side of the mixed port: CONNECT and absolute-URI requests.

#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "proxycore/inbound/dispatch.h"
#include "proxycore/inbound/http_request.h"
#include "proxycore/inbound/mixed_listener.h"
#include "proxycore/log/log.h"
#include "proxycore/net/capture.h"

namespace pellora::proxycore::inbound {
namespace {

constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

}  // namespace

asio::awaitable<void> ServeHttp(app::Runtime& rt, asio::ip::tcp::socket& socket, std::string buffer,
                                Deadline& deadline) {
  std::size_t head = 0;
  while ((head = http::HeadSize(buffer)) == 0) {
    bool ok = co_await ReadMore(socket, buffer, kHeadLimit);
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
  deadline.Disarm();
  route::Metadata m = ClientMetadata(socket, request->connect ? "HTTPS" : "HTTP", request->target);
  std::string upstream_first = request->connect ? std::string() : std::move(request->upstream_head);
  upstream_first += buffer.substr(head);
  bool connect = request->connect;
  auto client = std::make_unique<TcpStream>(std::move(socket));
  TcpStream* raw = client.get();
  ReplyFunction reply = [raw, connect](Outcome outcome) -> asio::awaitable<bool> {
    std::string_view text = outcome == Outcome::kConnected  ? (connect ? kEstablished : std::string_view())
                            : outcome == Outcome::kRejected ? kForbidden
                                                            : kBadGateway;
    error_code ec;
    if (!text.empty()) co_await raw->WriteAll(asio::buffer(text), ec);
    co_return !ec && outcome == Outcome::kConnected;
  };
  co_await Dispatch(rt, std::move(client), std::move(m), std::move(upstream_first), std::move(reply));
}

}  // namespace pellora::proxycore::inbound
