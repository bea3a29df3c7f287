// Absolute-URI requests with keep-alive: each request is routed by its own
// target; the server connection is kept for the next request to the same
// target while both ends allow it. One request at a time: its head and body
// go to the server, then the response comes back to the client.

#include <boost/asio/write.hpp>

#include "proxycore/inbound/http_inbound.h"
#include "proxycore/inbound/http_message_io.h"
#include "proxycore/inbound/http_response_head.h"
#include "proxycore/log/log.h"

namespace pellora::proxycore::inbound {
namespace {

// How long a kept-alive client may stay quiet before its next request, and
// how long any read or write inside one exchange (a response head, body
// bytes) may take.
constexpr auto kKeepAliveIdle = std::chrono::seconds(60);
constexpr auto kExchangeIdle = std::chrono::minutes(5);

// The server connection of the current target, counted as one connection
// in the table.
struct Upstream {
  net::Target target;
  std::unique_ptr<net::Stream> remote;
  std::shared_ptr<stats::Connection> connection;
  std::string pending;  // bytes read from the server past the last response
  bool reused = false;
};

// How one request and its response went.
enum class Exchange {
  kKeep,   // the client connection carries on
  kEnd,    // the client connection ends (answered where an answer was due)
  kStale,  // a kept server connection had closed before answering
};

class Forwarder {
 public:
  Forwarder(runtime::Runtime& rt, std::unique_ptr<net::TcpStream> client)
      : rt_(rt), executor_(client->socket().get_executor()), client_(std::move(client)) {}
  ~Forwarder() {
    CloseUpstream();
    if (client_) client_->Close();
  }

  asio::awaitable<void> Run(std::string pending);

 private:
  asio::awaitable<Exchange> Forward(http::RequestFramer& request, const http::ProxyRequest& parsed,
                                    std::string& pending);
  // Writes the request head to a connection for `target`, dialling one when
  // needed.
  asio::awaitable<Exchange> SendHead(const net::Target& target, const std::string& head);
  // Reads the response to `request` and passes it on.
  asio::awaitable<Exchange> PassResponse(const http::RequestFramer& request);
  asio::awaitable<void> Answer(std::string_view text) {
    error_code ignored;
    co_await http::WriteWithin(executor_, *client_, asio::buffer(text), kExchangeIdle, ignored);
  }
  void CloseUpstream();
  void CountUpload(std::size_t n) { rt_.connections.CountUpload(*upstream_.connection, n); }
  void CountDownload(std::size_t n) { rt_.connections.CountDownload(*upstream_.connection, n); }

  runtime::Runtime& rt_;
  asio::any_io_executor executor_;  // the client's thread, where everything here runs
  std::unique_ptr<net::TcpStream> client_;
  Upstream upstream_;
};

void Forwarder::CloseUpstream() {
  if (!upstream_.remote) return;
  upstream_.remote->Close();
  upstream_.connection->close = nullptr;
  ForgetConnection(rt_, upstream_.connection->id);
  upstream_ = Upstream{};
}

asio::awaitable<Exchange> Forwarder::SendHead(const net::Target& target, const std::string& head) {
  if (upstream_.remote && (upstream_.target.host != target.host || upstream_.target.port != target.port)) {
    CloseUpstream();
  }
  if (upstream_.remote) {
    upstream_.reused = true;
  } else {
    Routed routed = co_await DialRouted(rt_, ClientMetadata(client_->socket(), "HTTP", target));
    if (!routed.remote) {
      co_await Answer(ErrorReply(routed.outcome));
      co_return Exchange::kEnd;
    }
    upstream_ = Upstream{target, std::move(routed.remote), std::move(routed.connection), {}, false};
    upstream_.connection->close = [client = client_.get(), remote = upstream_.remote.get()] {
      client->Close();
      remote->Close();
    };
  }
  error_code ec;
  CountUpload(head.size());
  co_await http::WriteWithin(executor_, *upstream_.remote, asio::buffer(head), kExchangeIdle, ec);
  if (ec && upstream_.reused) co_return Exchange::kStale;
  if (ec) co_await Answer(kBadGateway);
  co_return ec ? Exchange::kEnd : Exchange::kKeep;
}

asio::awaitable<Exchange> Forwarder::PassResponse(const http::RequestFramer& request) {
  while (true) {
    http::ResponseFramer response;
    response.skip(request.method() == http::beast::http::verb::head);
    std::string head;
    auto read = co_await http::ReadHead(executor_, *upstream_.remote, upstream_.pending, response, kExchangeIdle, head);
    if (read == http::HeadResult::kClosed && head.empty() && upstream_.reused) co_return Exchange::kStale;
    if (read != http::HeadResult::kComplete) {
      co_await Answer(kBadGateway);
      co_return Exchange::kEnd;
    }
    int status = response.status();
    if (status == 101) co_return Exchange::kEnd;  // Upgrade is never forwarded: a broken server
    bool interim = status >= 100 && status < 200;
    bool keep_client = interim || (request.keep_alive() && !response.need_eof());
    auto forwarded = http::ForwardedResponseHead(response, !keep_client);
    if (!forwarded) {
      log::Warning("http: refused a response whose Connection header names its framing");
      co_await Answer(kBadGateway);
      co_return Exchange::kEnd;
    }
    error_code ec;
    CountDownload(forwarded->size());
    co_await http::WriteWithin(executor_, *client_, asio::buffer(*forwarded), kExchangeIdle, ec);
    if (ec) co_return Exchange::kEnd;
    if (interim) continue;
    bool copied = co_await http::CopyBody(executor_, *upstream_.remote, *client_, upstream_.pending, response,
                                          kExchangeIdle, [this](std::size_t n) { CountDownload(n); });
    if (!copied) co_return Exchange::kEnd;
    if (!response.keep_alive() || !upstream_.pending.empty()) CloseUpstream();
    co_return keep_client ? Exchange::kKeep : Exchange::kEnd;
  }
}

asio::awaitable<Exchange> Forwarder::Forward(http::RequestFramer& request, const http::ProxyRequest& parsed,
                                             std::string& pending) {
  Exchange sent = co_await SendHead(parsed.target, parsed.upstream_head);
  if (sent != Exchange::kKeep) co_return sent;
  bool copied = co_await http::CopyBody(executor_, *client_, *upstream_.remote, pending, request, kExchangeIdle,
                                        [this](std::size_t n) { CountUpload(n); });
  if (!copied) co_return Exchange::kEnd;
  co_return co_await PassResponse(request);
}

asio::awaitable<void> Forwarder::Run(std::string pending) {
  for (bool first = true;; first = false) {
    http::RequestFramer request;
    std::string head;
    auto read =
        co_await http::ReadHead(executor_, *client_, pending, request, first ? kExchangeIdle : kKeepAliveIdle, head);
    if (read == http::HeadResult::kClosed) co_return;
    pending.shrink_to_fit();  // a large head's buffer is not kept for the connection's life
    auto parsed = read == http::HeadResult::kComplete ? http::ParseProxyRequest(head) : std::nullopt;
    if (!parsed) {
      co_await Answer(kBadRequest);
      co_return;
    }
    if (parsed->connect) {
      CloseUpstream();
      net::Target target = parsed->target;
      co_await ServeConnect(rt_, std::move(client_), std::move(target), std::move(pending));
      co_return;
    }
    bool bodyless = request.is_done();
    Exchange done = co_await Forward(request, *parsed, pending);
    // A kept server connection may have been closed by the server meanwhile;
    // a request without a body is then sent again on a new connection.
    if (done == Exchange::kStale && bodyless) {
      CloseUpstream();
      done = co_await Forward(request, *parsed, pending);
    }
    if (done == Exchange::kStale) co_await Answer(kBadGateway);
    if (done != Exchange::kKeep) co_return;
  }
}

}  // namespace

asio::awaitable<void> ServeForwarded(runtime::Runtime& rt, std::unique_ptr<net::TcpStream> client,
                                     std::string pending) {
  Forwarder forwarder(rt, std::move(client));
  co_await forwarder.Run(std::move(pending));
}

}  // namespace pellora::proxycore::inbound
