#include "proxycore/transport/h2_connection.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>

namespace pellora::proxycore::transport {

namespace {

constexpr int32_t kStreamWindow = 4 * 1024 * 1024;
constexpr int32_t kConnectionWindow = 8 * 1024 * 1024;
constexpr std::size_t kReadChunk = 32 * 1024;
constexpr std::size_t kFlushBatch = 64 * 1024;

// What one request has to send and has received. Owned by its stream;
// nghttp2 holds a pointer to it as the stream's user data until the
// stream is gone.
struct RequestState {
  int32_t id = -1;
  std::string send_pending;  // body bytes not yet taken by nghttp2
  std::size_t send_offset = 0;
  bool send_eof = false;
  std::string received;  // response body bytes not yet read
  std::size_t received_offset = 0;
  std::size_t unconsumed = 0;  // DATA bytes behind received, not yet given back to the window
  bool closed = false;
  error_code error;

  std::size_t unsent() const { return send_pending.size() - send_offset; }
};

}  // namespace

class H2Connection {
 public:
  H2Connection(std::unique_ptr<net::Stream> base, asio::any_io_executor executor)
      : base_(std::move(base)), progress_(executor) {}
  ~H2Connection() {
    if (session_) nghttp2_session_del(session_);
  }

  void Start(error_code& ec);
  asio::awaitable<void> Submit(RequestState& state, const std::vector<H2Header>& headers, bool has_body,
                               error_code& ec);
  asio::awaitable<std::size_t> Read(RequestState& state, asio::mutable_buffer buffer, error_code& ec);
  asio::awaitable<void> Write(RequestState& state, std::string_view bytes, error_code& ec);
  asio::awaitable<void> EndBody(RequestState& state, error_code& ec);
  // Forgets a request whose stream is gone, resetting it when still open.
  void Release(RequestState& state);
  void Close() {
    Fail(asio::error::operation_aborted);
    base_->Close();
  }

 private:
  static ssize_t ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void*);
  static int OnData(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data, size_t len, void*);
  static int OnHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void*);
  static int OnStreamClose(nghttp2_session* session, int32_t stream_id, uint32_t error_code, void* user);

  static RequestState* StateOf(nghttp2_session* session, int32_t stream_id) {
    return static_cast<RequestState*>(nghttp2_session_get_stream_user_data(session, stream_id));
  }
  void Fail(error_code ec) {
    if (!error_) error_ = ec;
    Wake();
  }
  void Wake() { progress_.cancel(); }
  // Hands every frame nghttp2 has ready to the layer below. One flush runs
  // at a time; a caller that finds one running leaves the work to it.
  asio::awaitable<void> Flush();
  // One read from the layer below, fed to nghttp2, when no one else is
  // reading; otherwise waits until the reader or a flush made progress.
  asio::awaitable<void> Progress();
  // Waits until a read, a flush or a failure wakes the waiters.
  asio::awaitable<void> WaitForProgress();

  std::unique_ptr<net::Stream> base_;
  nghttp2_session* session_ = nullptr;
  bool flushing_ = false;
  bool reading_ = false;  // a coroutine is in base_->ReadSome
  error_code error_;
  asio::steady_timer progress_;  // cancelled when a flush or read finished or the connection failed
};

namespace {

// One request on a shared connection.
class H2RequestStream final : public net::Stream {
 public:
  explicit H2RequestStream(std::shared_ptr<H2Connection> connection) : connection_(std::move(connection)) {}
  ~H2RequestStream() override { connection_->Release(state_); }

  RequestState& state() { return state_; }
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    co_return co_await connection_->Read(state_, buffer, ec);
  }
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    co_await connection_->Write(state_, std::string_view(static_cast<const char*>(buffer.data()), buffer.size()), ec);
  }
  asio::awaitable<void> ShutdownWrite(error_code& ec) override { co_await connection_->EndBody(state_, ec); }
  void Close() override { connection_->Close(); }

 private:
  std::shared_ptr<H2Connection> connection_;
  RequestState state_;
};

}  // namespace

ssize_t H2Connection::ReadBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                               nghttp2_data_source* source, void*) {
  auto* state = static_cast<RequestState*>(source->ptr);
  std::size_t n = std::min(length, state->unsent());
  if (n == 0) {
    if (!state->send_eof) return NGHTTP2_ERR_DEFERRED;
    *flags |= NGHTTP2_DATA_FLAG_EOF;
    return 0;
  }
  std::memcpy(buf, state->send_pending.data() + state->send_offset, n);
  state->send_offset += n;
  if (state->send_offset == state->send_pending.size()) {
    state->send_pending.clear();
    state->send_offset = 0;
  }
  return static_cast<ssize_t>(n);
}

int H2Connection::OnData(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data, size_t len, void*) {
  RequestState* state = StateOf(session, stream_id);
  if (!state) {
    nghttp2_session_consume_connection(session, len);
    return 0;
  }
  state->unconsumed += len;
  state->received.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

int H2Connection::OnHeader(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                           const uint8_t* value, size_t valuelen, uint8_t, void*) {
  RequestState* state = StateOf(session, frame->hd.stream_id);
  if (!state) return 0;
  std::string_view header(reinterpret_cast<const char*>(name), namelen);
  std::string_view text(reinterpret_cast<const char*>(value), valuelen);
  if (header == ":status" && text != "200" && !state->error) state->error = asio::error::connection_refused;
  return 0;
}

int H2Connection::OnStreamClose(nghttp2_session* session, int32_t stream_id, uint32_t error_code, void* user) {
  RequestState* state = StateOf(session, stream_id);
  if (state) {
    state->closed = true;
    if (error_code != NGHTTP2_NO_ERROR && !state->error) state->error = asio::error::connection_reset;
  }
  static_cast<H2Connection*>(user)->Wake();
  return 0;
}

void H2Connection::Start(error_code& ec) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &H2Connection::OnData);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &H2Connection::OnHeader);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &H2Connection::OnStreamClose);
  // Window updates follow what the reader took (Read), so a reader that
  // stops also stops the peer once the stream window is full.
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_no_auto_window_update(option, 1);
  int rv = nghttp2_session_client_new2(&session_, callbacks, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(callbacks);
  if (rv != 0) {
    ec = asio::error::no_memory;
    return;
  }
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
}

asio::awaitable<void> H2Connection::Submit(RequestState& state, const std::vector<H2Header>& headers, bool has_body,
                                           error_code& ec) {
  std::vector<nghttp2_nv> nv;
  nv.reserve(headers.size());
  for (const H2Header& h : headers) {
    nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(h.name.data())),
                  reinterpret_cast<uint8_t*>(const_cast<char*>(h.value.data())), h.name.size(), h.value.size(),
                  NGHTTP2_NV_FLAG_NONE});
  }
  nghttp2_data_provider body{};
  body.source.ptr = &state;
  body.read_callback = &H2Connection::ReadBody;
  state.id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(), has_body ? &body : nullptr, &state);
  if (state.id < 0) {
    ec = asio::error::invalid_argument;
    co_return;
  }
  co_await Flush();
  ec = error_;
}

void H2Connection::Release(RequestState& state) {
  if (state.id < 0) return;
  nghttp2_session_set_stream_user_data(session_, state.id, nullptr);
  if (!state.closed && !error_) nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, state.id, NGHTTP2_CANCEL);
}

asio::awaitable<void> H2Connection::Flush() {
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

asio::awaitable<void> H2Connection::WaitForProgress() {
  progress_.expires_at(asio::steady_timer::time_point::max());
  error_code ignored;
  co_await progress_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<void> H2Connection::Progress() {
  if (reading_) {
    co_await WaitForProgress();
    co_return;
  }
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

asio::awaitable<std::size_t> H2Connection::Read(RequestState& state, asio::mutable_buffer buffer, error_code& ec) {
  while (state.received_offset == state.received.size()) {
    state.received.clear();
    state.received_offset = 0;
    if (state.unconsumed > 0 && !error_) {
      nghttp2_session_consume(session_, state.id, state.unconsumed);
      state.unconsumed = 0;
      co_await Flush();
    }
    if (state.error || error_ || state.closed) {
      ec = state.error ? state.error : error_ ? error_ : asio::error::eof;
      co_return 0;
    }
    co_await Progress();  // a blocked writer may be reading for us
  }
  if (state.error) {
    ec = state.error;
    co_return 0;
  }
  std::size_t n = std::min(buffer.size(), state.received.size() - state.received_offset);
  std::memcpy(buffer.data(), state.received.data() + state.received_offset, n);
  state.received_offset += n;
  ec = {};
  co_return n;
}

asio::awaitable<void> H2Connection::Write(RequestState& state, std::string_view bytes, error_code& ec) {
  state.send_pending.append(bytes);
  nghttp2_session_resume_data(session_, state.id);
  // Wait until nghttp2 took every byte. A flush under way takes them
  // itself: wait for it, never read instead, for the peer may send nothing
  // until this body ends. Bytes a flush of our own left behind wait for
  // the peer's window, whose WINDOW_UPDATE must be read: with no reader
  // running, the writer reads (received data is kept for Read).
  while (state.unsent() > 0 && !error_ && !state.closed) {
    if (flushing_) {
      co_await WaitForProgress();
      continue;
    }
    co_await Flush();
    if (state.unsent() > 0 && !error_) co_await Progress();
  }
  ec = error_ ? error_ : (state.closed && state.unsent() > 0 ? asio::error::broken_pipe : error_code());
}

asio::awaitable<void> H2Connection::EndBody(RequestState& state, error_code& ec) {
  state.send_eof = true;
  nghttp2_session_resume_data(session_, state.id);
  co_await Flush();
  ec = error_;
}

std::shared_ptr<H2Connection> StartH2Connection(std::unique_ptr<net::Stream> base, asio::any_io_executor executor,
                                                error_code& ec) {
  auto connection = std::make_shared<H2Connection>(std::move(base), std::move(executor));
  connection->Start(ec);
  if (ec) return nullptr;
  return connection;
}

asio::awaitable<std::unique_ptr<net::Stream>> OpenH2Request(const std::shared_ptr<H2Connection>& connection,
                                                            const std::vector<H2Header>& headers, bool has_body,
                                                            error_code& ec) {
  auto stream = std::make_unique<H2RequestStream>(connection);
  co_await connection->Submit(stream->state(), headers, has_body, ec);
  if (ec) co_return nullptr;
  co_return stream;
}

}  // namespace pellora::proxycore::transport
