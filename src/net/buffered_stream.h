#pragma once

// A Stream that first returns the bytes a handshake read past its end (left
// in a BufferedReader), then reads from the stream below.

#include <memory>

#include "net/buffered_reader.h"
#include "net/stream_layer.h"

namespace pellora::net {

class BufferedStream final : public StreamLayer {
 public:
  BufferedStream(std::unique_ptr<Stream> inner, BufferedReader reader)
      : StreamLayer(std::move(inner)), reader_(std::move(reader)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    if (reader_.buffered() > 0) {
      ec = {};
      co_return reader_.TakeBuffered(buffer);
    }
    co_return co_await inner_->ReadSome(buffer, ec);
  }

 private:
  BufferedReader reader_;
};

}  // namespace pellora::net
