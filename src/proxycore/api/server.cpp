#include "proxycore/api/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "net/capture.h"
#include "proxycore/api/resources.h"
#include "proxycore/log/log.h"

namespace pellora::proxycore::api {
namespace {

namespace http = boost::beast::http;
constexpr auto kIoLimit = std::chrono::seconds(30);

// Builds a large answer (a list of every connection, proxy or rule) on the
// thread kept for them: the main thread accepts the clients of the mixed
// port, and a desktop polls these lists all the time.
template <class Build>
asio::awaitable<Response> BuildAside(runtime::Runtime& rt, Build build) {
  auto run = [build]() -> asio::awaitable<Response> { co_return build(); };
  co_return co_await asio::co_spawn(rt.answers, run, asio::use_awaitable);
}

asio::awaitable<Response> Route(runtime::Runtime& rt, Request& r) {
  const auto& s = r.segments;
  if (s.empty()) co_return Json(200, json::Value(json::Map{{"hello", "pellora-core"}}));
  if (s[0] == "version" && s.size() == 1) co_return Json(200, json::Value(json::Map{{"version", "0.1.5"}}));
  if (s[0] == "connections") {
    if (s.size() == 1 && r.method == "GET") co_return co_await BuildAside(rt, [&rt] { return GetConnections(rt); });
    if (s.size() == 1 && r.method == "DELETE") co_return DeleteConnections(rt);
    if (s.size() == 2 && r.method == "DELETE") co_return DeleteConnection(rt, s[1]);
  } else if (s[0] == "proxies") {
    if (s.size() == 1 && r.method == "GET") co_return co_await BuildAside(rt, [&rt] { return GetProxies(rt); });
    if (s.size() == 2 && r.method == "GET") co_return GetProxy(rt, s[1]);
    if (s.size() == 2 && r.method == "PUT") co_return PutProxy(rt, s[1], r.body);
    if (s.size() == 3 && s[2] == "delay" && r.method == "GET") {
      co_return co_await GetDelay(rt, s[1], std::move(r.query));
    }
  } else if (s[0] == "rules" && s.size() == 1 && r.method == "GET") {
    co_return co_await BuildAside(rt, [&rt] { return GetRules(rt); });
  }
  co_return Message(404, "Resource not found");
}

http::response<http::string_body> MakeAnswer(Response answer, unsigned version, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
  res.set(http::field::server, "pellora-core");
  if (!answer.body.empty()) {
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(answer.body);
  }
  res.keep_alive(keep_alive);
  res.prepare_payload();
  return res;
}

asio::awaitable<void> Session(runtime::Runtime& rt, boost::beast::tcp_stream stream) {
  boost::beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    stream.expires_after(kIoLimit);
    error_code ec;
    co_await http::async_read(stream, buffer, parser, net::Capture(ec));
    if (ec) break;
    const auto& req = parser.get();
    auto view = [](boost::beast::string_view v) { return std::string_view(v.data(), v.size()); };
    Response answer;
    Request request;
    if (!Authorized(view(req[http::field::authorization]), rt.config.secret)) {
      answer = Message(401, "Unauthorized");
    } else if (!ParseTarget(view(req.target()), request)) {
      answer = Message(400, "Body invalid");
    } else {
      request.method = std::string(view(req.method_string()));
      request.body = req.body();
      answer = co_await Route(rt, request);
    }
    auto res = MakeAnswer(std::move(answer), req.version(), req.keep_alive());
    stream.expires_after(kIoLimit);
    error_code werr;
    co_await http::async_write(stream, res, net::Capture(werr));
    if (werr || !res.keep_alive()) break;
  }
  error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace

asio::awaitable<void> ServeController(runtime::Runtime& rt, asio::ip::tcp::acceptor& acceptor) {
  while (acceptor.is_open()) {
    error_code ec;
    auto socket = co_await acceptor.async_accept(net::Capture(ec));
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) {
      asio::steady_timer pause(rt.executor, std::chrono::milliseconds(100));
      {
        error_code ignored;
        co_await pause.async_wait(net::Capture(ignored));
      }
      continue;
    }
    asio::co_spawn(rt.executor, Session(rt, boost::beast::tcp_stream(std::move(socket))),
                   log::LogEscaped("controller session"));
  }
}

}  // namespace pellora::proxycore::api
