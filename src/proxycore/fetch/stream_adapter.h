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

#include "proxycore/stream.h"

namespace pellora::proxycore::fetch {

class StreamAdapter {
 public:
  using executor_type = asio::any_io_executor;

  StreamAdapter(executor_type executor, Stream& stream) : executor_(std::move(executor)), stream_(&stream) {}

  executor_type get_executor() const { return executor_; }

  // Asio's TLS stream takes its executor from the lowest layer.
  using lowest_layer_type = StreamAdapter;
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::mutable_buffer buffer) {
          asio::co_spawn(executor_, Read(stream_, buffer),
                         [h = std::move(handler)](std::exception_ptr, std::pair<error_code, std::size_t> r) mutable {
                           std::move(h)(r.first, r.second);
                         });
        },
        token, FirstBuffer<asio::mutable_buffer>(buffers));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::const_buffer buffer) {
          asio::co_spawn(executor_, Write(stream_, buffer),
                         [h = std::move(handler)](std::exception_ptr, std::pair<error_code, std::size_t> r) mutable {
                           std::move(h)(r.first, r.second);
                         });
        },
        token, FirstBuffer<asio::const_buffer>(buffers));
  }

 private:
  template <class Buffer, class Buffers>
  static Buffer FirstBuffer(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return Buffer();
  }

  static asio::awaitable<std::pair<error_code, std::size_t>> Read(Stream* stream, asio::mutable_buffer buffer) {
    error_code ec;
    if (buffer.size() == 0) co_return std::pair{ec, std::size_t{0}};
    std::size_t n = co_await stream->ReadSome(buffer, ec);
    co_return std::pair{ec, n};
  }

  static asio::awaitable<std::pair<error_code, std::size_t>> Write(Stream* stream, asio::const_buffer buffer) {
    error_code ec;
    co_await stream->WriteAll(buffer, ec);
    co_return std::pair{ec, ec ? std::size_t{0} : buffer.size()};
  }

  executor_type executor_;
  Stream* stream_;
};

}  // namespace pellora::proxycore::fetch
