#pragma once

// Presents a proxycore::Stream as an Asio AsyncStream, so that Asio's TLS
// stream and Beast's HTTP functions can run over any outbound connection.
// Each operation runs as a coroutine on the adapter's executor; completion
// is never inline. The Stream must outlive the adapter's operations.

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <utility>

#include "net/stream.h"
#include "proxycore/log/log.h"

namespace pellora::proxycore::fetch {

class StreamAdapter {
 public:
  using executor_type = asio::any_io_executor;

  StreamAdapter(executor_type executor, net::Stream& stream) : executor_(std::move(executor)), stream_(&stream) {}

  executor_type get_executor() const { return executor_; }

  // Asio's TLS stream takes its executor from the lowest layer.
  using lowest_layer_type = StreamAdapter;
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::mutable_buffer buffer) {
          asio::co_spawn(executor_, Read(stream_, buffer), Complete(std::move(handler)));
        },
        token, FirstBuffer<asio::mutable_buffer>(buffers));
  }

  // Writes the whole sequence at once (up to 64 KiB, copied), so a peer
  // sees a request head in one piece rather than in Beast's fragments.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, std::string data) {
          asio::co_spawn(executor_, Write(stream_, std::move(data)), Complete(std::move(handler)));
        },
        token, Gather(buffers));
  }

 private:
  // Hands the coroutine's result to Asio's handler; an exception that
  // escaped it is logged and reported as an aborted operation, never as
  // success.
  template <class Handler>
  static auto Complete(Handler handler) {
    return [h = std::move(handler)](std::exception_ptr error, std::pair<error_code, std::size_t> r) mutable {
      if (error) {
        log::Escaped("fetch stream operation", error);
        r = {asio::error::operation_aborted, 0};
      }
      std::move(h)(r.first, r.second);
    };
  }

  template <class Buffer, class Buffers>
  static Buffer FirstBuffer(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return Buffer();
  }

  static asio::awaitable<std::pair<error_code, std::size_t>> Read(net::Stream* stream, asio::mutable_buffer buffer) {
    error_code ec;
    if (buffer.size() == 0) co_return std::pair{ec, std::size_t{0}};
    std::size_t n = co_await stream->ReadSome(buffer, ec);
    co_return std::pair{ec, n};
  }

  template <class Buffers>
  static std::string Gather(const Buffers& buffers) {
    constexpr std::size_t kLimit = 64 * 1024;
    std::string out;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer b(*it);
      std::size_t take = std::min(b.size(), kLimit - out.size());
      out.append(static_cast<const char*>(b.data()), take);
      if (out.size() == kLimit) break;
    }
    return out;
  }

  static asio::awaitable<std::pair<error_code, std::size_t>> Write(net::Stream* stream, std::string data) {
    error_code ec;
    if (!data.empty()) co_await stream->WriteAll(asio::buffer(data), ec);
    co_return std::pair{ec, ec ? std::size_t{0} : data.size()};
  }

  executor_type executor_;
  net::Stream* stream_;
};

}  // namespace pellora::proxycore::fetch
