// Requests side by side on one HTTP/2 connection against an nghttp2 server
// on an in-memory stream pair, over a link whose writes take a while: a
// download reads while an upload goes out, and the upload comes back on the
// download once its body ended, whether it fits the server's window or
// needs its WINDOW_UPDATEs.

#include "proxycore/transport/h2_connection.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstring>
#include <map>

#include "net/capture.h"
#include "net/stream_layer.h"
#include "support/memory_stream.h"

namespace pellora::proxycore::transport {
namespace {

using namespace std::chrono_literals;

// A link whose every write takes 20 ms, like a slow uplink: a flush stays
// under way long enough for other requests to act meanwhile.
class SlowWrites final : public net::StreamLayer {
 public:
  using StreamLayer::StreamLayer;

  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    writing_ = true;
    asio::steady_timer pause(co_await asio::this_coro::executor, 20ms);
    co_await pause.async_wait(net::Capture(ec));
    co_await inner_->WriteAll(buffer, ec);
    writing_ = false;
  }
  bool writing() const { return writing_; }

 private:
  bool writing_ = false;
};

// An HTTP/2 server on nghttp2 that answers a GET with a response carrying
// the body of every POST once that POST ended; a POST gets an empty 200.
// Sends only in answer to what it received.
class EchoServer {
 public:
  EchoServer() {
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &EchoServer::OnHeader);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &EchoServer::OnData);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &EchoServer::OnFrame);
    nghttp2_session_server_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~EchoServer() { nghttp2_session_del(session_); }

  asio::awaitable<void> Serve(net::Stream& link) {
    error_code ec;
    char chunk[16 * 1024];
    while (!ec) {
      const uint8_t* data = nullptr;
      for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0 && !ec;) {
        co_await link.WriteAll(asio::buffer(data, static_cast<std::size_t>(n)), ec);
      }
      std::size_t n = co_await link.ReadSome(asio::buffer(chunk), ec);
      if (!ec && nghttp2_session_mem_recv(session_, reinterpret_cast<const uint8_t*>(chunk), n) < 0) break;
    }
  }

 private:
  struct Request {
    std::string method;
    std::string body;
  };

  static EchoServer& Of(void* user) { return *static_cast<EchoServer*>(user); }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":method") {
      Of(user).requests_[frame->hd.stream_id].method.assign(reinterpret_cast<const char*>(value), valuelen);
    }
    return 0;
  }
  static int OnData(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len, void* user) {
    Of(user).requests_[stream_id].body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }
  static int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    EchoServer& self = Of(user);
    if (!(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    const int32_t id = frame->hd.stream_id;
    Request& request = self.requests_[id];
    nghttp2_nv status{reinterpret_cast<uint8_t*>(const_cast<char*>(":status")),
                      reinterpret_cast<uint8_t*>(const_cast<char*>("200")), 7, 3, NGHTTP2_NV_FLAG_NONE};
    if (request.method == "GET") {
      self.download_ = id;
      nghttp2_data_provider body{};
      body.read_callback = &EchoServer::ReadEcho;
      nghttp2_submit_response(session, id, &status, 1, &body);
    } else {
      self.echo_ += request.body;
      nghttp2_submit_response(session, id, &status, 1, nullptr);
      if (self.download_ > 0) nghttp2_session_resume_data(session, self.download_);
    }
    return 0;
  }
  static ssize_t ReadEcho(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t*, nghttp2_data_source*,
                          void* user) {
    std::string& echo = Of(user).echo_;
    if (echo.empty()) return NGHTTP2_ERR_DEFERRED;
    std::size_t n = std::min(length, echo.size());
    std::memcpy(buf, echo.data(), n);
    echo.erase(0, n);
    return static_cast<ssize_t>(n);
  }

  nghttp2_session* session_ = nullptr;
  std::map<int32_t, Request> requests_;
  int32_t download_ = -1;
  std::string echo_;  // uploaded, not yet sent on the download
};

std::vector<H2Header> RequestHeaders(const std::string& method) {
  return {{":method", method}, {":scheme", "http"}, {":path", "/xh/s"}, {":authority", "localhost"}};
}

class H2ConnectionTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(H2ConnectionTest, AnUploadDuringAnotherRequestsFlushComesBackOnTheDownload) {
  const std::string payload(GetParam(), 'u');
  asio::io_context io;
  auto [client_end, server_end] = testing::MakeMemoryStreamPair(io.get_executor());
  auto link = std::make_unique<SlowWrites>(std::move(client_end));
  SlowWrites& slow = *link;
  EchoServer server;
  auto rethrow = [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  };
  asio::co_spawn(io, server.Serve(*server_end), rethrow);

  std::string received;
  error_code open_error, upload_error;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto connection = StartH2Connection(std::move(link), io.get_executor(), open_error);
        if (open_error) co_return;
        auto download = co_await OpenH2Request(connection, RequestHeaders("GET"), false, open_error);
        if (open_error) co_return;
        auto upload = co_await OpenH2Request(connection, RequestHeaders("POST"), true, open_error);
        if (open_error) co_return;
        asio::co_spawn(
            io,
            [&, download = std::move(download)]() -> asio::awaitable<void> {
              char buffer[64 * 1024];
              error_code ec;
              while (!ec && received.size() < payload.size()) {
                received.append(buffer, co_await download->ReadSome(asio::buffer(buffer), ec));
              }
              io.stop();
            },
            rethrow);
        // The download's read takes the server's SETTINGS and acknowledges
        // them down the slow link: the upload starts while that flush runs.
        asio::steady_timer poll(io);
        for (int i = 0; i < 1000 && !slow.writing(); ++i) {
          poll.expires_after(1ms);
          co_await poll.async_wait(net::Capture(upload_error));
        }
        co_await upload->WriteAll(asio::buffer(payload), upload_error);
        if (!upload_error) co_await upload->ShutdownWrite(upload_error);
        // The connection lives on in the download's stream.
      },
      rethrow);
  io.run_for(5s);

  ASSERT_FALSE(open_error) << open_error.message();
  EXPECT_FALSE(upload_error) << upload_error.message();
  EXPECT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload);
}

// One packet well inside the server's window of 64 KB, and an upload of
// 1 MB that goes out only as the server gives its window back.
INSTANTIATE_TEST_SUITE_P(Uploads, H2ConnectionTest, ::testing::Values(300, 1024 * 1024));

}  // namespace
}  // namespace pellora::proxycore::transport
