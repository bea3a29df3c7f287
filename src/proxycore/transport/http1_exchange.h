#pragma once

// HTTP/1.1 requests on one connection, one after another, as a Stream:
// after Begin() sends a request's head, writes are its body (one chunk
// each when it is chunked) and ShutdownWrite() ends it; reads take the
// response head first and then return the response body, ending with eof
// where the body ends. The body may still be going out while the response
// comes in (a streaming request and a streaming response at once).

#include <memory>
#include <string>

#include "net/stream_layer.h"
#include "proxycore/transport/http1_wire.h"

namespace pellora::proxycore::transport {

class Http1Exchange final : public net::StreamLayer {
 public:
  explicit Http1Exchange(std::unique_ptr<net::Stream> connection) : net::StreamLayer(std::move(connection)) {}

  // Sends `head` (http1::RequestHead); `chunked` says how its body goes.
  // The previous response must have been read to its end.
  asio::awaitable<void> Begin(const std::string& head, bool chunked, error_code& ec);

  // Reads fail with connection_refused unless the status is 200, and with
  // bad_message on a malformed head or chunk.
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override;
  asio::awaitable<void> ShutdownWrite(error_code& ec) override;

  // True when the response was read to its end and the server keeps the
  // connection open for another request.
  bool reusable() const { return response_done_ && head_ && head_->keep_alive; }

 private:
  asio::awaitable<void> ReadHead(error_code& ec);
  // Moves body bytes of what arrived (kept_) into body_; true when some
  // are there or the body ended.
  bool DecodeKept(error_code& ec);

  bool chunked_ = false;
  std::optional<http1::ResponseHead> head_;
  http1::ChunkedDecoder chunks_;
  uint64_t length_left_ = 0;  // for a Content-Length body
  std::string kept_;          // bytes read from the connection, not yet decoded
  std::string body_;          // decoded body bytes not yet read
  std::size_t body_offset_ = 0;
  bool response_done_ = false;
};

}  // namespace pellora::proxycore::transport
