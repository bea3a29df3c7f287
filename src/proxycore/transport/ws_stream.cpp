#include "proxycore/transport/ws_stream.h"

// Pipeline: the client handshake goes out as one HTTP request and the
// answer head is read by hand, so that frames arriving right behind it are
// kept. Reads then go straight into the caller's buffer, as large as it is,
// and every frame that arrived with them is decoded there in place: one
// system call and one hand-over for many frames. Writes send one masked
// frame each; pings are answered and a close is echoed by whichever side
// holds the write turn.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/version.hpp>
#include <cstring>
#include <sstream>

#include "base/base64.h"
#include "base/token.h"
#include "net/capture.h"
#include "net/deadline.h"
#include "net/dial.h"
#include "net/stream_layer.h"
#include "proxycore/transport/ws_frame.h"

namespace pellora::proxycore::transport {

namespace {

namespace http = boost::beast::http;

constexpr std::size_t kMaxResponseHead = 16 * 1024;
constexpr std::size_t kHeadReadSize = 4 * 1024;
// Reads into smaller buffers go through one of this size: decoding in
// place needs room for a whole control frame.
constexpr std::size_t kMinDirectRead = 1024;
static_assert(kMinDirectRead > ws::ServerFrameDecoder::kMaxKept);
// Large writes are masked and sent in pieces of this size.
constexpr std::size_t kWritePiece = 64 * 1024;

std::string UpgradeRequest(const WsOptions& options, const std::string& host, const std::string& key) {
  http::request<http::empty_body> request{http::verb::get, options.path.empty() ? "/" : options.path, 11};
  request.set(http::field::host, host);
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::connection, "upgrade");
  request.set(http::field::sec_websocket_key, key);
  request.set(http::field::sec_websocket_version, "13");
  request.set(http::field::user_agent, BOOST_BEAST_VERSION_STRING);
  for (const auto& [name, value] : options.headers) {
    if (boost::beast::iequals(name, "host")) {
      request.set(http::field::host, value);
    } else {
      request.set(name, value);
    }
  }
  std::ostringstream text;
  text << request;
  return text.str();
}

// True when `head` (up to its blank line) accepts the upgrade for `key`.
bool UpgradeAccepted(std::string_view head, const std::string& key) {
  http::response_parser<http::empty_body> parser;
  error_code ec;
  parser.put(asio::buffer(head.data(), head.size()), ec);
  if (ec || !parser.is_header_done()) return false;
  const auto& response = parser.get();
  auto text = [](boost::beast::string_view v) { return std::string_view(v.data(), v.size()); };
  return response.result_int() == 101 && http::token_list(response[http::field::upgrade]).exists("websocket") &&
         http::token_list(response[http::field::connection]).exists("upgrade") &&
         text(response[http::field::sec_websocket_accept]) == ws::AcceptValue(key);
}

ws::MaskKey NewMaskKey() {
  std::string random = RandomBytes(4);
  return {random[0], random[1], random[2], random[3]};
}

class WsStream final : public net::StreamLayer {
 public:
  WsStream(std::unique_ptr<net::Stream> inner, asio::any_io_executor executor)
      : net::StreamLayer(std::move(inner)), write_done_(executor) {}

  asio::awaitable<void> Handshake(const WsOptions& options, const std::string& host, error_code& ec);

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    if (!spill_.empty() || buffer.size() < kMinDirectRead) co_return co_await ReadSmall(buffer, ec);
    co_return co_await ReadFrames(buffer, ec);
  }

  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    co_await WriteFrame(ws::kBinary, buffer, ec);
  }

  // A close frame would end both directions: nothing is sent.
  asio::awaitable<void> ShutdownWrite(error_code& ec) override {
    ec = {};
    co_return;
  }

 private:
  asio::awaitable<std::string> ReadResponseHead(error_code& ec);
  asio::awaitable<std::size_t> ReadFrames(asio::mutable_buffer buffer, error_code& ec);
  asio::awaitable<std::size_t> ReadSmall(asio::mutable_buffer buffer, error_code& ec);
  // Answers a ping and echoes a close the decoder has seen.
  asio::awaitable<void> Answer(error_code& ec);
  asio::awaitable<void> WriteFrame(ws::Opcode opcode, asio::const_buffer payload, error_code& ec);

  ws::ServerFrameDecoder decoder_;
  std::string kept_;  // received bytes not decoded yet
  // kept_ holds only the start of a head or control frame, which decodes
  // to nothing until more bytes arrive (the bytes read behind the
  // handshake's answer may hold whole frames).
  bool kept_incomplete_ = false;
  std::string spill_;  // decoded data a small read had no room for
  bool writing_ = false;
  bool close_sent_ = false;
  asio::steady_timer write_done_;  // cancelled whenever a frame was written
};

asio::awaitable<void> WsStream::Handshake(const WsOptions& options, const std::string& host, error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  net::Deadline deadline(executor, net::kHandshakeTimeout, [this] { Close(); });
  const std::string key = Base64Encode(RandomBytes(16));
  const std::string request = UpgradeRequest(options, host, key);
  co_await inner_->WriteAll(asio::buffer(request), ec);
  std::string head;
  if (!ec) head = co_await ReadResponseHead(ec);
  deadline.Disarm();
  if (deadline.expired()) ec = asio::error::timed_out;
  if (!ec && !UpgradeAccepted(head, key)) ec = asio::error::connection_refused;
}

asio::awaitable<std::string> WsStream::ReadResponseHead(error_code& ec) {
  std::string received;
  while (true) {
    std::size_t end = received.find("\r\n\r\n");
    if (end != std::string::npos) {
      kept_ = received.substr(end + 4);
      received.resize(end + 4);
      co_return received;
    }
    if (received.size() >= kMaxResponseHead) {
      ec = asio::error::message_size;
      co_return std::string();
    }
    std::size_t old = received.size();
    received.resize(old + kHeadReadSize);
    std::size_t n = co_await inner_->ReadSome(asio::buffer(received.data() + old, kHeadReadSize), ec);
    received.resize(old + n);
    if (ec) co_return std::string();
  }
}

asio::awaitable<std::size_t> WsStream::ReadFrames(asio::mutable_buffer buffer, error_code& ec) {
  char* data = static_cast<char*>(buffer.data());
  while (true) {
    // Bytes kept from before come first; when they are only the start of a
    // frame (or none), more are read behind them.
    std::size_t filled = std::min(kept_.size(), buffer.size());
    std::memcpy(data, kept_.data(), filled);
    kept_.erase(0, filled);
    if (kept_.empty() && (filled == 0 || kept_incomplete_)) {
      filled += co_await inner_->ReadSome(buffer + filled, ec);
      if (ec) co_return 0;
    }
    auto decoded = decoder_.Decode(data, filled);
    if (decoded.bad) {
      ec = make_error_code(boost::system::errc::bad_message);
      co_return 0;
    }
    kept_incomplete_ = kept_.empty();
    kept_.insert(0, data + decoded.consumed, filled - decoded.consumed);
    co_await Answer(ec);
    if (ec) co_return 0;
    if (decoded.payload > 0) co_return decoded.payload;
    if (decoder_.closed()) {
      ec = asio::error::eof;
      co_return 0;
    }
  }
}

asio::awaitable<std::size_t> WsStream::ReadSmall(asio::mutable_buffer buffer, error_code& ec) {
  if (spill_.empty()) {
    std::string scratch(kMinDirectRead, '\0');
    std::size_t n = co_await ReadFrames(asio::buffer(scratch), ec);
    if (ec) co_return 0;
    scratch.resize(n);
    spill_ = std::move(scratch);
  }
  ec = {};
  std::size_t n = std::min(buffer.size(), spill_.size());
  std::memcpy(buffer.data(), spill_.data(), n);
  spill_.erase(0, n);
  co_return n;
}

asio::awaitable<void> WsStream::Answer(error_code& ec) {
  std::string ping;
  if (decoder_.TakePing(ping)) {
    co_await WriteFrame(ws::kPong, asio::buffer(ping), ec);
    if (ec) co_return;
  }
  if (decoder_.closed() && !close_sent_) {
    close_sent_ = true;
    // The peer may already be gone: its close is what counts.
    error_code ignored;
    co_await WriteFrame(ws::kClose, asio::buffer(decoder_.close_payload()), ignored);
  }
}

asio::awaitable<void> WsStream::WriteFrame(ws::Opcode opcode, asio::const_buffer payload, error_code& ec) {
  while (writing_) {
    write_done_.expires_at(asio::steady_timer::time_point::max());
    error_code ignored;
    co_await write_done_.async_wait(net::Capture(ignored));
  }
  writing_ = true;
  const ws::MaskKey key = NewMaskKey();
  std::string frame;
  ws::AppendClientHead(opcode, payload.size(), key, frame);
  std::size_t offset = 0;
  do {
    std::size_t piece = std::min(kWritePiece, payload.size() - offset);
    std::size_t head = frame.size();
    frame.append(static_cast<const char*>(payload.data()) + offset, piece);
    ws::Mask(frame.data() + head, piece, key, offset);
    offset += piece;
    co_await inner_->WriteAll(asio::buffer(frame), ec);
    frame.clear();
  } while (!ec && offset < payload.size());
  writing_ = false;
  write_done_.cancel();
}

}  // namespace

asio::awaitable<std::unique_ptr<net::Stream>> OpenWebSocket(std::unique_ptr<net::Stream> inner,
                                                            const WsOptions& options, const std::string& host,
                                                            error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  auto stream = std::make_unique<WsStream>(std::move(inner), executor);
  co_await stream->Handshake(options, host, ec);
  if (ec) co_return nullptr;
  co_return stream;
}

}  // namespace pellora::proxycore::transport
