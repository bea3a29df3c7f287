#include "proxycore/transport/xhttp_stream.h"

#include <boost/asio/this_coro.hpp>
#include <deque>
#include <map>
#include <vector>

#include "net/stream_layer.h"
#include "proxycore/transport/h2_connection.h"
#include "proxycore/transport/http1_exchange.h"

namespace pellora::proxycore::transport {

namespace {

// Upload packets stay well below the 1 MB a server takes by default.
constexpr std::size_t kMaxPacket = 512 * 1024;
// Packets that may await their answers at once over HTTP/2; the server
// puts them back in order by their numbers.
constexpr std::size_t kH2PacketsInFlight = 4;
// A response to an upload carries no data; more than this is not one.
constexpr std::size_t kMaxPacketAnswer = 64 * 1024;
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";

enum class Body { kNone, kSized, kStreaming };

struct Request {
  std::string method;
  std::string target;
  std::string referer;  // with the padding
  Body body = Body::kNone;
  std::size_t length = 0;  // of a kSized body
};

// Sends the requests of one session: the stream returned writes the
// request body and reads the response body.
class Requester {
 public:
  virtual ~Requester() = default;
  virtual asio::awaitable<std::unique_ptr<net::Stream>> Open(const Request& request, error_code& ec) = 0;
  // Upload packets that may await their answers at once.
  virtual std::size_t packets_in_flight() const = 0;
};

class H2Requester final : public Requester {
 public:
  H2Requester(std::shared_ptr<H2Connection> connection, const XhttpPeer& peer)
      : connection_(std::move(connection)), peer_(peer) {}

  asio::awaitable<std::unique_ptr<net::Stream>> Open(const Request& request, error_code& ec) override {
    std::vector<H2Header> headers = {{":method", request.method}, {":scheme", peer_.tls ? "https" : "http"},
                                     {":path", request.target},   {":authority", peer_.host},
                                     {"user-agent", kUserAgent},  {"referer", request.referer}};
    if (request.body == Body::kSized) headers.push_back({"content-length", std::to_string(request.length)});
    if (request.body == Body::kStreaming) headers.push_back({"content-type", "application/grpc"});
    co_return co_await OpenH2Request(connection_, headers, request.body != Body::kNone, ec);
  }
  std::size_t packets_in_flight() const override { return kH2PacketsInFlight; }

 private:
  std::shared_ptr<H2Connection> connection_;
  XhttpPeer peer_;
};

// An HTTP/1.1 request on a connection that goes back to the requester's
// idle slot when its response was read whole and the server keeps it open.
class PooledExchange final : public net::StreamLayer {
 public:
  PooledExchange(std::unique_ptr<Http1Exchange> exchange, std::unique_ptr<Http1Exchange>& idle)
      : StreamLayer(std::move(exchange)), idle_(idle) {}
  ~PooledExchange() override {
    // The layer below is the Http1Exchange it was made with.
    if (static_cast<Http1Exchange&>(*inner_).reusable() && !idle_) {
      idle_.reset(static_cast<Http1Exchange*>(inner_.release()));
    }
  }

 private:
  std::unique_ptr<Http1Exchange>& idle_;
};

class H1Requester final : public Requester {
 public:
  H1Requester(std::unique_ptr<net::Stream> first, ConnectionDial dial, std::string host)
      : idle_(std::make_unique<Http1Exchange>(std::move(first))), dial_(std::move(dial)), host_(std::move(host)) {}

  asio::awaitable<std::unique_ptr<net::Stream>> Open(const Request& request, error_code& ec) override {
    std::unique_ptr<Http1Exchange> exchange = std::move(idle_);
    if (!exchange) {
      auto connection = co_await dial_(ec);
      if (ec) co_return nullptr;
      exchange = std::make_unique<Http1Exchange>(std::move(connection));
    }
    std::map<std::string, std::string> headers = {{"User-Agent", kUserAgent}, {"Referer", request.referer}};
    if (request.body == Body::kSized) headers["Content-Length"] = std::to_string(request.length);
    if (request.body == Body::kStreaming) {
      headers["Transfer-Encoding"] = "chunked";
      headers["Content-Type"] = "application/grpc";
    }
    const std::string head = http1::RequestHead(request.method, request.target, host_, headers);
    co_await exchange->Begin(head, request.body == Body::kStreaming, ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<PooledExchange>(std::move(exchange), idle_);
  }
  std::size_t packets_in_flight() const override { return 1; }

 private:
  std::unique_ptr<Http1Exchange> idle_;  // a connection free for the next request
  ConnectionDial dial_;
  std::string host_;
};

class XhttpStream final : public net::Stream {
 public:
  XhttpStream(std::unique_ptr<Requester> requester, const XhttpPeer& peer, const std::string& path, xhttp::Mode mode)
      : requester_(std::move(requester)),
        peer_(peer),
        base_path_(xhttp::BasePath(path)),
        session_(xhttp::NewSessionId()),
        mode_(mode) {}

  asio::awaitable<void> Start(error_code& ec);
  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    co_return co_await download_->ReadSome(buffer, ec);
  }
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override;
  // Ends the streaming upload; packet-up has no way to say it.
  asio::awaitable<void> ShutdownWrite(error_code& ec) override {
    ec = {};
    if (mode_ != xhttp::Mode::kPacketUp) co_await Upload().ShutdownWrite(ec);
  }
  void Close() override {
    download_->Close();
    if (upload_) upload_->Close();
    for (auto& packet : packets_) packet->Close();
  }

 private:
  Request MakeRequest(std::string method, Body body, std::optional<uint64_t> seq = std::nullopt,
                      std::size_t length = 0) const {
    return {std::move(method), xhttp::RequestTarget(base_path_, mode_ == xhttp::Mode::kStreamOne ? "" : session_, seq),
            xhttp::PaddingReferer(peer_.tls ? "https" : "http", peer_.host, base_path_, xhttp::RandomPadding()), body,
            length};
  }
  net::Stream& Upload() { return mode_ == xhttp::Mode::kStreamOne ? *download_ : *upload_; }
  asio::awaitable<void> SendPacket(std::string_view bytes, error_code& ec);
  // Reads the answer to the oldest upload packet still waiting.
  asio::awaitable<void> FinishOldestPacket(error_code& ec);

  // Destroyed last: the request streams below may hand their connection
  // back to it.
  std::unique_ptr<Requester> requester_;
  const XhttpPeer peer_;
  const std::string base_path_;
  const std::string session_;
  const xhttp::Mode mode_;
  std::unique_ptr<net::Stream> download_;             // the GET, or the one request of stream-one
  std::unique_ptr<net::Stream> upload_;               // the streaming POST of stream-up
  std::deque<std::unique_ptr<net::Stream>> packets_;  // packet-up uploads awaiting their answers
  uint64_t next_seq_ = 0;
};

asio::awaitable<void> XhttpStream::Start(error_code& ec) {
  const Request upload = MakeRequest("POST", Body::kStreaming);
  if (mode_ == xhttp::Mode::kStreamOne) {
    download_ = co_await requester_->Open(upload, ec);
    co_return;
  }
  const Request download = MakeRequest("GET", Body::kNone);
  download_ = co_await requester_->Open(download, ec);
  if (ec || mode_ != xhttp::Mode::kStreamUp) co_return;
  upload_ = co_await requester_->Open(upload, ec);
}

asio::awaitable<void> XhttpStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  ec = {};
  if (mode_ != xhttp::Mode::kPacketUp) {
    co_await Upload().WriteAll(buffer, ec);
    co_return;
  }
  std::string_view bytes(static_cast<const char*>(buffer.data()), buffer.size());
  for (std::size_t pos = 0; pos < bytes.size() && !ec; pos += kMaxPacket) {
    co_await SendPacket(bytes.substr(pos, kMaxPacket), ec);
  }
}

asio::awaitable<void> XhttpStream::SendPacket(std::string_view bytes, error_code& ec) {
  while (packets_.size() >= requester_->packets_in_flight()) {
    co_await FinishOldestPacket(ec);
    if (ec) co_return;
  }
  const Request request = MakeRequest("POST", Body::kSized, next_seq_++, bytes.size());
  auto packet = co_await requester_->Open(request, ec);
  if (ec) co_return;
  // In packets_ from now on, where Close() reaches it.
  packets_.push_back(std::move(packet));
  net::Stream& body = *packets_.back();
  co_await body.WriteAll(asio::buffer(bytes.data(), bytes.size()), ec);
  if (!ec) co_await body.ShutdownWrite(ec);
}

asio::awaitable<void> XhttpStream::FinishOldestPacket(error_code& ec) {
  net::Stream& packet = *packets_.front();
  char answer[4096];
  std::size_t total = 0;
  while (!ec && total <= kMaxPacketAnswer) total += co_await packet.ReadSome(asio::buffer(answer), ec);
  packets_.pop_front();
  if (ec == asio::error::eof) {
    ec = {};
  } else if (!ec) {
    ec = make_error_code(boost::system::errc::bad_message);
  }
}

}  // namespace

asio::awaitable<std::unique_ptr<net::Stream>> OpenXhttp(std::unique_ptr<net::Stream> first, const ConnectionDial& dial,
                                                        const XhttpPeer& peer, const std::string& path,
                                                        xhttp::Mode mode, error_code& ec) {
  std::unique_ptr<Requester> requester;
  if (peer.http2) {
    auto executor = co_await asio::this_coro::executor;
    auto connection = StartH2Connection(std::move(first), executor, ec);
    if (ec) co_return nullptr;
    requester = std::make_unique<H2Requester>(std::move(connection), peer);
  } else {
    requester = std::make_unique<H1Requester>(std::move(first), dial, peer.host);
  }
  auto stream = std::make_unique<XhttpStream>(std::move(requester), peer, path, mode);
  co_await stream->Start(ec);
  if (ec) co_return nullptr;
  co_return stream;
}

}  // namespace pellora::proxycore::transport
