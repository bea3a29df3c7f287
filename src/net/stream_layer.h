#pragma once

// A Stream over a Stream it owns that passes every call down; a layer
// overrides the calls it changes.

#include <memory>

#include "net/stream.h"

namespace pellora::net {

class StreamLayer : public Stream {
 public:
  explicit StreamLayer(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    return inner_->ReadSome(buffer, ec);
  }
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    return inner_->WriteAll(buffer, ec);
  }
  asio::awaitable<void> ShutdownWrite(error_code& ec) override { return inner_->ShutdownWrite(ec); }
  void Close() override { inner_->Close(); }

 protected:
  // The stream below; a layer may wrap it further, never drop it.
  std::unique_ptr<Stream> inner_;
};

}  // namespace pellora::net
