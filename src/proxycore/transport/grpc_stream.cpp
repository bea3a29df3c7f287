#include "proxycore/transport/grpc_stream.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

#include "proxycore/transport/gun_framing.h"

namespace pellora::proxycore::transport {

namespace {

constexpr int32_t kStreamWindow = 4 * 1024 * 1024;
constexpr int32_t kConnectionWindow = 8 * 1024 * 1024;
constexpr std::size_t kReadChunk = 32 * 1024;
constexpr std::size_t kFlushBatch = 64 * 1024;

class GrpcStream final : public net::Stream {
 public:
  GrpcStream(std::unique_ptr<net::Stream> base, asio::any_io_executor executor)
      : base_(std::move(base)), progress_(executor) {}
  ~GrpcStream() override {
    if (session_) nghttp2_session_del(session_);
  }

  asio::awaitable<void> Start(const GrpcOptions& options, const std::string& authority, bool tls, error_code& ec);
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override;
  asio::awaitable<void> ShutdownWrite(error_code& ec) override;
  void Close() override {
    Fail(asio::error::operation_aborted);
    base_->Close();
  }

 private:
  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags, nghttp2_data_source*,
                          void* user);
  static int OnData(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len, void* user);
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* user);
  static int OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user);

  void Fail(error_code ec) {
    if (!error_) error_ = ec;
    Wake();
  }
  void Wake() { progress_.cancel(); }
  std::size_t unsent() const { return send_pending_.size() - send_offset_; }
  // Hands every frame nghttp2 has ready to the layer below. One flush runs
  // at a time; a caller that finds one running leaves the work to it.
  asio::awaitable<void> Flush();
  // One read from the layer below, fed to nghttp2; one reader at a time.
  asio::awaitable<void> ReadBase();
  asio::awaitable<void> WaitProgress();

  std::unique_ptr<net::Stream> base_;
  nghttp2_session* session_ = nullptr;
  int32_t stream_id_ = -1;
  std::string send_pending_;  // gun frames not yet taken by nghttp2
  std::size_t send_offset_ = 0;
  bool send_eof_ = false;
  std::string received_;  // tunnelled bytes not yet read
  std::size_t received_offset_ = 0;
  std::size_t unconsumed_ = 0;  // DATA bytes behind received_, not yet given back to the window
  gun::Decoder decoder_;
  bool stream_closed_ = false;
  bool flushing_ = false;
  bool reading_ = false;  // a coroutine is in base_->ReadSome
  error_code error_;
  asio::steady_timer progress_;  // cancelled when a flush finished or the stream failed
};

ssize_t GrpcStream::ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                             nghttp2_data_source*, void* user) {
  auto* self = static_cast<GrpcStream*>(user);
  std::size_t n = std::min(length, self->unsent());
  if (n == 0) {
    if (!self->send_eof_) return NGHTTP2_ERR_DEFERRED;
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  std::memcpy(buf, self->send_pending_.data() + self->send_offset_, n);
  self->send_offset_ += n;
  if (self->send_offset_ == self->send_pending_.size()) {
    self->send_pending_.clear();
    self->send_offset_ = 0;
  }
  return static_cast<ssize_t>(n);
}

int GrpcStream::OnData(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                       void* user) {
  auto* self = static_cast<GrpcStream*>(user);
  if (stream_id != self->stream_id_) {
    nghttp2_session_consume_connection(session, len);
    return 0;
  }
  self->unconsumed_ += len;
  if (!self->decoder_.Feed(std::string_view(reinterpret_cast<const char*>(data), len), self->received_)) {
    self->Fail(asio::error::invalid_argument);
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
  return 0;
}

int GrpcStream::OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                         const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto* self = static_cast<GrpcStream*>(user);
  if (frame->hd.stream_id != self->stream_id_) return 0;
  std::string_view header(reinterpret_cast<const char*>(name), namelen);
  std::string_view text(reinterpret_cast<const char*>(value), valuelen);
  if (header == ":status" && text != "200") self->Fail(asio::error::connection_refused);
  return 0;
}

int GrpcStream::OnStreamClose(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user) {
  auto* self = static_cast<GrpcStream*>(user);
  if (stream_id != self->stream_id_) return 0;
  self->stream_closed_ = true;
  if (error_code != NGHTTP2_NO_ERROR) self->Fail(asio::error::connection_reset);
  self->Wake();
  return 0;
}

asio::awaitable<void> GrpcStream::Start(const GrpcOptions& options, const std::string& authority, bool tls,
                                        error_code& ec) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &GrpcStream::OnData);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &GrpcStream::OnHeader);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &GrpcStream::OnStreamClose);
  // Window updates follow what the reader took (ReadSome), so a reader
  // that stops also stops the peer once the stream window is full.
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_no_auto_window_update(option, 1);
  int rv = nghttp2_session_client_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    ec = asio::error::no_memory;
    co_return;
  }
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);

  std::string path = gun::TunPath(options.service_name);
  auto header = [](std::string_view name, std::string_view value) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
  };
  nghttp2_nv headers[] = {header(":method", "POST"),
                          header(":scheme", tls ? "https" : "http"),
                          header(":path", path),
                          header(":authority", authority),
                          header("content-type", "application/grpc"),
                          header("te", "trailers"),
                          header("user-agent", "grpc-pellora/1.0")};
  nghttp2_data_provider body{};
  body.read_callback = &GrpcStream::ReadBody;
  stream_id_ = nghttp2_submit_request(session_, nullptr, headers, std::size(headers), &body, nullptr);
  if (stream_id_ < 0) {
    ec = asio::error::invalid_argument;
    co_return;
  }
  co_await Flush();
  ec = error_;
}

asio::awaitable<void> GrpcStream::Flush() {
  if (flushing_) co_return;
  flushing_ = true;
  std::string batch;
  while (!error_) {
    batch.clear();
    while (batch.size() < kFlushBatch) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session_, &data);
      if (n < 0) {
        Fail(asio::error::invalid_argument);
        break;
      }
      if (n == 0) break;
      batch.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    if (batch.empty() || error_) break;
    error_code ec;
    co_await base_->WriteAll(asio::buffer(batch), ec);
    if (ec) Fail(ec);
  }
  flushing_ = false;
  Wake();
}

asio::awaitable<void> GrpcStream::ReadBase() {
  reading_ = true;
  std::string chunk(kReadChunk, '\0');
  error_code ec;
  std::size_t n = co_await base_->ReadSome(asio::buffer(chunk), ec);
  reading_ = false;
  if (ec) {
    Fail(ec);
    co_return;
  }
  ssize_t rv = nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(chunk.data()), n);
  if (rv < 0) Fail(asio::error::invalid_argument);
  co_await Flush();
  Wake();
}

asio::awaitable<void> GrpcStream::WaitProgress() {
  progress_.expires_at(asio::steady_timer::time_point::max());
  error_code ignored;
  co_await progress_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<std::size_t> GrpcStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  while (received_offset_ == received_.size()) {
    received_.clear();
    received_offset_ = 0;
    if (unconsumed_ > 0 && !error_) {
      nghttp2_session_consume(session_, stream_id_, unconsumed_);
      unconsumed_ = 0;
      co_await Flush();
    }
    if (error_ || stream_closed_) {
      ec = error_ ? error_ : asio::error::eof;
      co_return 0;
    }
    if (reading_) {
      co_await WaitProgress();  // a blocked writer is reading for us
    } else {
      co_await ReadBase();
    }
  }
  std::size_t n = std::min(buffer.size(), received_.size() - received_offset_);
  std::memcpy(buffer.data(), received_.data() + received_offset_, n);
  received_offset_ += n;
  ec = {};
  co_return n;
}

asio::awaitable<void> GrpcStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  constexpr std::size_t kMaxFrame = 16 * 1024;
  std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
  for (std::size_t pos = 0; pos < bytes.size(); pos += kMaxFrame) {
    gun::AppendFrame(bytes.substr(pos, kMaxFrame), send_pending_);
  }
  nghttp2_session_resume_data(session_, stream_id_);
  co_await Flush();
  // Wait until nghttp2 took every byte. The peer's window may hold them
  // back until its WINDOW_UPDATE is read: with no reader running, the
  // writer reads (received data is kept for ReadSome).
  while (unsent() > 0 && !error_ && !stream_closed_) {
    if (reading_) {
      co_await WaitProgress();
    } else {
      co_await ReadBase();
    }
    if (unsent() > 0 && !flushing_) co_await Flush();
  }
  ec = error_ ? error_ : (stream_closed_ && unsent() > 0 ? asio::error::broken_pipe : error_code());
}

asio::awaitable<void> GrpcStream::ShutdownWrite(error_code& ec) {
  send_eof_ = true;
  nghttp2_session_resume_data(session_, stream_id_);
  co_await Flush();
  ec = error_;
}

}  // namespace

asio::awaitable<std::unique_ptr<net::Stream>> OpenGrpcStream(std::unique_ptr<net::Stream> base,
                                                             const GrpcOptions& options, const std::string& authority,
                                                             bool tls, error_code& ec) {
  auto executor = co_await asio::this_coro::executor;
  auto stream = std::make_unique<GrpcStream>(std::move(base), executor);
  co_await stream->Start(options, authority, tls, ec);
  if (ec) co_return nullptr;
  co_return stream;
}

}  // namespace pellora::proxycore::transport
