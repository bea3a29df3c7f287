// The request itself: dial, optional TLS over the dialled stream, one
// HTTP/1.1 exchange with Beast. A watchdog races the exchange; when it
// wins, the stream is closed and the exchange ends on its own.

#include "proxycore/fetch/http_fetch.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "net/capture.h"
#include "proxycore/fetch/stream_adapter.h"
#include "proxycore/log/log.h"
#include "proxycore/transport/tls_context.h"
#include "wire/url.h"

namespace pellora::proxycore::fetch {
namespace http = boost::beast::http;
namespace ssl = asio::ssl;

namespace {

constexpr const char* kFetchFailed = "http fetch failed";

struct Exchange {
  explicit Exchange(asio::any_io_executor ex) : timer(ex) {}
  asio::steady_timer timer;
  std::optional<Result<Response>> result;
  std::unique_ptr<net::Stream> stream;
  bool abandoned = false;
};

template <class AsyncStream>
asio::awaitable<Result<Response>> Exchange1(AsyncStream& stream, const wire::HttpUrl& url, const Request& request) {
  http::request<http::string_body> req{http::verb::get, url.target, 11};
  req.method_string(request.method);
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (url.port != (url.tls ? 443 : 80)) host += ":" + std::to_string(url.port);
  req.set(http::field::host, host);
  req.set(http::field::user_agent, "pellora-core");
  req.set(http::field::connection, "close");
  if (!request.accept.empty()) req.set(http::field::accept, request.accept);
  if (!request.content_type.empty()) req.set(http::field::content_type, request.content_type);
  if (request.method != "GET") {
    req.body() = request.body;
    req.prepare_payload();
  }
  error_code werr;
  co_await http::async_write(stream, req, net::Capture(werr));
  if (werr) {
    log::Debug("fetch " + url.host + ": request not sent: " + werr.message());
    co_return Fail(kFetchFailed);
  }
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(request.max_body);
  parser.header_limit(64 * 1024);
  error_code rerr;
  co_await http::async_read(stream, buffer, parser, net::Capture(rerr));
  if (rerr == ssl::error::stream_truncated) {
    // Servers that end the body by closing often skip the TLS close
    // notification; the body is complete when the parser accepts the end.
    rerr = {};
    parser.put_eof(rerr);
  }
  if (rerr || !parser.is_done()) {
    log::Debug("fetch " + url.host + ": no complete answer: " + rerr.message());
    co_return Fail(kFetchFailed);
  }
  co_return Response{parser.get().result_int(), std::move(parser.get().body())};
}

asio::awaitable<Result<Response>> Run(asio::any_io_executor ex, std::shared_ptr<Exchange> state, DialFunction dial,
                                      wire::HttpUrl url, Request request, std::string extra_ca_file) {
  error_code ec;
  net::Target target{url.host, url.port};  // not a temporary in co_await (g++ 12)
  std::unique_ptr<net::Stream> stream = co_await dial(std::move(target), ec);
  if (ec || !stream) {
    log::Debug("fetch " + url.host + ": dial failed: " + ec.message());
    co_return Fail(kFetchFailed);
  }
  if (state->abandoned) co_return Fail(kFetchFailed);
  state->stream = std::move(stream);
  StreamAdapter adapter(ex, *state->stream);
  if (!url.tls) co_return co_await Exchange1(adapter, url, request);

  auto context = transport::MakeTlsClientContext({.trusted_ca_file = extra_ca_file});
  if (!context) co_return Fail(kFetchFailed);
  ssl::stream<StreamAdapter&> tls(adapter, **context);
  if (!transport::SetTlsPeerName(tls.native_handle(), url.host)) co_return Fail(kFetchFailed);
  error_code herr;
  co_await tls.async_handshake(ssl::stream_base::client, net::Capture(herr));
  if (herr) {
    log::Debug("fetch " + url.host + ": TLS handshake failed: " + herr.message());
    co_return Fail(kFetchFailed);
  }
  co_return co_await Exchange1(tls, url, request);
}

}  // namespace

asio::awaitable<Result<Response>> Fetch(asio::any_io_executor executor, DialFunction dial, Request request,
                                        std::string extra_ca_file) {
  auto url = wire::ParseHttpUrl(request.url);
  if (!url) co_return Fail(kFetchFailed);
  auto state = std::make_shared<Exchange>(executor);
  state->timer.expires_after(request.timeout);
  asio::co_spawn(executor, Run(executor, state, std::move(dial), *url, std::move(request), std::move(extra_ca_file)),
                 [state](std::exception_ptr error, Result<Response> result) {
                   log::Escaped("fetch", error);
                   state->result = error ? Result<Response>(Fail(kFetchFailed)) : std::move(result);
                   if (state->stream) state->stream->Close();
                   state->timer.cancel();
                 });
  {
    error_code ignored;
    co_await state->timer.async_wait(net::Capture(ignored));
  }
  if (state->result) co_return std::move(*state->result);
  state->abandoned = true;
  if (state->stream) state->stream->Close();
  co_return Fail(Error::System(std::make_error_code(std::errc::timed_out)));
}

}  // namespace pellora::proxycore::fetch
