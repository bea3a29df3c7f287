#include "proxycore/inbound/mixed_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/capture.h"
#include "proxycore/log/log.h"

namespace pellora::proxycore::inbound {
namespace {

asio::awaitable<void> ServeClient(runtime::Runtime& rt, asio::ip::tcp::socket socket) {
  Handshake handshake(rt.handshakes, socket);
  std::string buffer;
  bool ok = co_await ReadMore(socket, buffer, 4096);
  if (!ok) co_return;
  unsigned char first = static_cast<unsigned char>(buffer[0]);
  if (first == 5) {
    co_await ServeSocks5(rt, socket, std::move(buffer), handshake);
  } else if (first >= 'A' && first <= 'Z') {
    co_await ServeHttp(rt, socket, std::move(buffer), handshake);
  } else {
    log::Debug("mixed: dropped a client speaking neither HTTP nor SOCKS5");
  }
}

}  // namespace

asio::awaitable<bool> ReadMore(asio::ip::tcp::socket& socket, std::string& buffer, std::size_t limit) {
  std::size_t room = std::min<std::size_t>(4096, limit - std::min(limit, buffer.size()));
  if (room == 0) co_return false;
  std::size_t old = buffer.size();
  buffer.resize(old + room);
  error_code ec;
  auto n = co_await socket.async_read_some(asio::buffer(buffer.data() + old, room), net::Capture(ec));
  buffer.resize(old + n);
  co_return !ec && n > 0;
}

asio::awaitable<void> ServeMixed(runtime::Runtime& rt, asio::ip::tcp::acceptor& acceptor) {
  while (acceptor.is_open()) {
    error_code ec;
    // Each client is served on one relay thread, taken in turn.
    auto socket = co_await acceptor.async_accept(rt.workers.Next(), net::Capture(ec));
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a moment instead of spinning.
      log::Warning("mixed: accept failed: " + ec.message());
      asio::steady_timer pause(rt.executor, std::chrono::milliseconds(100));
      {
        error_code ignored;
        co_await pause.async_wait(net::Capture(ignored));
      }
      continue;
    }
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, ServeClient(rt, std::move(socket)), log::LogEscaped("mixed-port client session"));
  }
}

}  // namespace pellora::proxycore::inbound
