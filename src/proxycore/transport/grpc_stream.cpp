#include "proxycore/transport/grpc_stream.h"

#include <boost/asio/this_coro.hpp>
#include <cstring>

#include "net/stream_layer.h"
#include "proxycore/transport/gun_framing.h"
#include "proxycore/transport/h2_connection.h"

namespace pellora::proxycore::transport {

namespace {

constexpr std::size_t kMaxFrame = 16 * 1024;
constexpr std::size_t kReadChunk = 32 * 1024;

// Gun framing over the call's request stream: writes become gRPC
// messages, reads return the bytes of every message that has arrived.
class GrpcStream final : public net::StreamLayer {
 public:
  explicit GrpcStream(std::unique_ptr<net::Stream> call) : net::StreamLayer(std::move(call)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    while (received_offset_ == received_.size()) {
      received_.clear();
      received_offset_ = 0;
      std::string chunk(kReadChunk, '\0');
      std::size_t n = co_await inner_->ReadSome(asio::buffer(chunk), ec);
      if (ec) co_return 0;
      if (!decoder_.Feed(std::string_view(chunk.data(), n), received_)) {
        ec = asio::error::invalid_argument;
        inner_->Close();
        co_return 0;
      }
    }
    std::size_t n = std::min(buffer.size(), received_.size() - received_offset_);
    std::memcpy(buffer.data(), received_.data() + received_offset_, n);
    received_offset_ += n;
    ec = {};
    co_return n;
  }

  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
    std::string frames;
    for (std::size_t pos = 0; pos < bytes.size(); pos += kMaxFrame) {
      gun::AppendFrame(bytes.substr(pos, kMaxFrame), frames);
    }
    co_await inner_->WriteAll(asio::buffer(frames), ec);
  }

 private:
  gun::Decoder decoder_;
  std::string received_;  // tunnelled bytes not yet read
  std::size_t received_offset_ = 0;
};

}  // namespace

asio::awaitable<std::unique_ptr<net::Stream>> OpenGrpcStream(std::unique_ptr<net::Stream> base,
                                                             const GrpcOptions& options, const std::string& authority,
                                                             bool tls, error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  auto connection = StartH2Connection(std::move(base), executor, ec);
  if (ec) co_return nullptr;
  const std::vector<H2Header> headers = {{":method", "POST"},
                                         {":scheme", tls ? "https" : "http"},
                                         {":path", gun::TunPath(options.service_name)},
                                         {":authority", authority},
                                         {"content-type", "application/grpc"},
                                         {"te", "trailers"},
                                         {"user-agent", "grpc-pellora/1.0"}};
  auto call = co_await OpenH2Request(connection, headers, true, ec);
  if (ec) co_return nullptr;
  co_return std::make_unique<GrpcStream>(std::move(call));
}

}  // namespace pellora::proxycore::transport
