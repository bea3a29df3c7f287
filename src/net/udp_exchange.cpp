#include "net/udp_exchange.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <stop_token>

#include "net/capture.h"
#include "net/deadline.h"
#include "net/dial.h"

namespace pellora::net {

asio::awaitable<std::optional<std::string>> UdpExchange(UdpRequest request) {
  auto executor = co_await asio::this_coro::executor;
  error_code ec;
  // A connected socket receives datagrams only from its peer's address and
  // port; the kernel drops anything else.
  asio::ip::udp::socket socket = ConnectUdpSocket(executor, request.peer, ec);
  if (ec) co_return std::nullopt;
  Deadline deadline(executor, request.timeout, [&socket] {
    error_code ignored;
    socket.close(ignored);
  });
  co_await socket.async_send(asio::buffer(request.payload), Capture(ec));
  if (ec) co_return std::nullopt;
  std::string answer(request.max_bytes, '\0');
  while (true) {
    std::size_t n = co_await socket.async_receive(asio::buffer(answer), Capture(ec));
    if (ec == asio::error::message_size) ec = {};  // cut to max_bytes
    if (ec) co_return std::nullopt;
    if (!request.accept || request.accept(std::string_view(answer.data(), n))) {
      answer.resize(n);
      co_return answer;
    }
  }
}

std::optional<std::string> UdpExchange(const Context& ctx, UdpRequest request) {
  if (auto left = ctx.Remaining(); left && *left < request.timeout) {
    request.timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(*left);
  }
  if (ctx.Done()) return std::nullopt;
  asio::io_context io;
  std::optional<std::string> answer;
  std::exception_ptr escaped;
  asio::co_spawn(io, UdpExchange(std::move(request)), [&](std::exception_ptr e, std::optional<std::string> got) {
    escaped = e;
    answer = std::move(got);
  });
  std::stop_callback on_cancel(ctx.StopToken(), [&io] { io.stop(); });
  io.run();
  if (escaped) std::rethrow_exception(escaped);
  return answer;
}

}  // namespace pellora::net
