#include "server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <csignal>
#include <cstdio>

namespace pellora::emulator {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using namespace std::chrono_literals;

constexpr std::size_t kRequestBodyLimit = 64 * 1024 * 1024;

Request ToRequest(const http::request<http::string_body>& msg) {
  Request request;
  request.method = std::string(msg.method_string());
  request.target = std::string(msg.target());
  const std::size_t mark = request.target.find('?');
  request.path = request.target.substr(0, mark);
  if (mark != std::string::npos) request.query = request.target.substr(mark + 1);
  for (const auto& field : msg) request.headers.emplace_back(field.name_string(), field.value());
  request.body = msg.body();
  return request;
}

http::response<http::string_body> ToResponse(Reply reply, const http::request<http::string_body>& msg) {
  http::response<http::string_body> res;
  res.version(msg.version());
  res.result(static_cast<unsigned>(reply.status));
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.keep_alive(msg.keep_alive());
  res.body() = std::move(reply.body);
  res.prepare_payload();
  return res;
}

// Writes the header (announcing the whole body) and only the first `keep`
// bytes of the body.
net::awaitable<void> WriteCutOff(Stream& stream, http::response<http::string_body>& res, std::size_t keep) {
  beast::error_code ec;
  auto token = net::redirect_error(net::use_awaitable, ec);
  http::response_serializer<http::string_body> serializer(res);
  co_await http::async_write_header(stream, serializer, token);
  if (ec) co_return;
  const std::string& body = res.body();
  co_await net::async_write(stream, net::buffer(body.data(), std::min(keep, body.size())), token);
}

// Waits `pause` on the session's own executor; other connections go on.
net::awaitable<void> Pause(std::chrono::milliseconds pause) {
  if (pause.count() <= 0) co_return;
  beast::error_code ec;
  net::steady_timer timer(co_await net::this_coro::executor, pause);
  co_await timer.async_wait(net::redirect_error(net::use_awaitable, ec));
}

// One connection: TLS handshake, then requests until the peer closes, a
// deadline passes or an answer is dropped on order.
net::awaitable<void> Session(Stream stream, Router& router) {
  beast::error_code ec;
  auto token = net::redirect_error(net::use_awaitable, ec);
  beast::get_lowest_layer(stream).expires_after(10s);
  co_await stream.async_handshake(ssl::stream_base::server, token);
  if (ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kRequestBodyLimit);
    beast::get_lowest_layer(stream).expires_after(60s);
    co_await http::async_read(stream, buffer, parser, token);
    if (ec) co_return;
    const auto& msg = parser.get();
    Reply reply = router.Handle(ToRequest(msg));
    if (reply.delay.count() > 0) {
      beast::get_lowest_layer(stream).expires_never();
      co_await Pause(reply.delay);
    }
    if (reply.drop) co_return;  // the stream's destructor closes the socket
    const auto cut_body_at = reply.cut_body_at;
    const auto stall = reply.stall;
    auto res = ToResponse(std::move(reply), msg);
    beast::get_lowest_layer(stream).expires_after(60s);
    if (cut_body_at) {
      co_await WriteCutOff(stream, res, *cut_body_at);
      co_await Pause(stall);
      co_return;  // closed without TLS shutdown, mid-body
    }
    co_await http::async_write(stream, res, token);
    if (ec || !res.keep_alive()) break;
  }
  beast::get_lowest_layer(stream).expires_after(5s);
  co_await stream.async_shutdown(token);
}

net::awaitable<void> Listen(tcp::acceptor& acceptor, ssl::context& tls, Router& router) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
    if (ec == net::error::operation_aborted) co_return;
    if (ec) continue;
    // Answers go out at once, not after the peer's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    net::co_spawn(acceptor.get_executor(), Session(Stream(std::move(socket), tls), router),
                  [](std::exception_ptr error) {
                    if (error) std::fputs("pellora-service-emulator: session failed\n", stderr);
                  });
  }
}

}  // namespace

Result<> Serve(const ServerOptions& options, Router& router) {
  net::io_context io;
  ssl::context tls(ssl::context::tls_server);
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  beast::error_code ec;
  tls.use_certificate_chain_file(options.cert_file, ec);
  if (!ec) tls.use_private_key_file(options.key_file, ssl::context::pem, ec);
  if (ec) return Fail(Error::System(ec));

  std::vector<tcp::acceptor> acceptors;
  for (const auto& address : options.addresses) {
    const tcp::endpoint endpoint(net::ip::make_address(address, ec), options.port);
    if (ec) return Fail(Error::System(ec));
    tcp::acceptor& acceptor = acceptors.emplace_back(io);
    if (acceptor.open(endpoint.protocol(), ec); ec) return Fail(Error::System(ec));
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (acceptor.bind(endpoint, ec); ec) return Fail(Error::System(ec));
    if (acceptor.listen(net::socket_base::max_listen_connections, ec); ec) return Fail(Error::System(ec));
  }
  if (acceptors.empty()) return Fail("no address to listen on");
  std::printf("pellora-service-emulator listening on %s:%u\n", options.addresses.front().c_str(),
              static_cast<unsigned>(acceptors.front().local_endpoint().port()));
  std::fflush(stdout);

  net::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const beast::error_code&, int) { io.stop(); });
  for (auto& acceptor : acceptors) {
    net::co_spawn(io, Listen(acceptor, tls, router), [](std::exception_ptr error) {
      if (error) std::fputs("pellora-service-emulator: listener failed\n", stderr);
    });
  }
  io.run();
  return {};
}

}  // namespace pellora::emulator
