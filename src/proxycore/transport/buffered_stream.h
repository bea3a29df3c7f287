#pragma once

// A Stream that first returns the bytes a handshake read past its end (left
// in a BufferedReader), then reads from the stream below.

#include <memory>

#include "proxycore/stream.h"
#include "proxycore/transport/buffered_reader.h"

namespace pellora::proxycore {

class BufferedStream final : public Stream {
 public:
  BufferedStream(std::unique_ptr<Stream> inner, BufferedReader reader)
      : inner_(std::move(inner)), reader_(std::move(reader)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    if (reader_.buffered() > 0) {
      ec = {};
      co_return reader_.TakeBuffered(buffer);
    }
    co_return co_await inner_->ReadSome(buffer, ec);
  }
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    return inner_->WriteAll(buffer, ec);
  }
  asio::awaitable<void> ShutdownWrite(error_code& ec) override { return inner_->ShutdownWrite(ec); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<Stream> inner_;
  BufferedReader reader_;
};

}  // namespace pellora::proxycore
