#include "proxycore/transport/http1_exchange.h"

#include <algorithm>
#include <cstring>

namespace pellora::proxycore::transport {

namespace {

constexpr std::size_t kMaxResponseHead = 16 * 1024;
constexpr std::size_t kReadSize = 32 * 1024;

error_code BadMessage() { return make_error_code(boost::system::errc::bad_message); }

}  // namespace

asio::awaitable<void> Http1Exchange::Begin(const std::string& head, bool chunked, error_code& ec) {
  chunked_ = chunked;
  head_.reset();
  chunks_ = {};
  length_left_ = 0;
  response_done_ = false;
  co_await inner_->WriteAll(asio::buffer(head), ec);
}

asio::awaitable<void> Http1Exchange::WriteAll(asio::const_buffer buffer, error_code& ec) {
  if (!chunked_) {
    co_await inner_->WriteAll(buffer, ec);
    co_return;
  }
  if (buffer.size() == 0) {
    ec = {};
    co_return;
  }
  std::string chunk;
  http1::AppendChunk(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()), chunk);
  co_await inner_->WriteAll(asio::buffer(chunk), ec);
}

asio::awaitable<void> Http1Exchange::ShutdownWrite(error_code& ec) {
  ec = {};
  if (!chunked_) co_return;
  std::string last;
  http1::AppendChunk({}, last);
  co_await inner_->WriteAll(asio::buffer(last), ec);
}

asio::awaitable<void> Http1Exchange::ReadHead(error_code& ec) {
  while (true) {
    std::size_t end = kept_.find("\r\n\r\n");
    if (end != std::string::npos) {
      head_ = http1::ParseResponseHead(std::string_view(kept_).substr(0, end + 4));
      kept_.erase(0, end + 4);
      if (!head_) {
        ec = BadMessage();
      } else if (head_->status != 200) {
        ec = asio::error::connection_refused;
      } else {
        length_left_ = head_->content_length;
        response_done_ = head_->framing == http1::BodyFraming::kNone;
      }
      co_return;
    }
    if (kept_.size() >= kMaxResponseHead) {
      ec = BadMessage();
      co_return;
    }
    std::size_t old = kept_.size();
    kept_.resize(old + kReadSize);
    std::size_t n = co_await inner_->ReadSome(asio::buffer(kept_.data() + old, kReadSize), ec);
    kept_.resize(old + n);
    if (ec) co_return;
  }
}

bool Http1Exchange::DecodeKept(error_code& ec) {
  body_.clear();
  body_offset_ = 0;
  switch (head_->framing) {
    case http1::BodyFraming::kChunked: {
      std::size_t consumed = 0;
      auto status = chunks_.Feed(kept_, body_, consumed);
      kept_.erase(0, consumed);
      if (status == http1::ChunkedDecoder::Status::kMalformed) ec = BadMessage();
      if (status == http1::ChunkedDecoder::Status::kDone) response_done_ = true;
      break;
    }
    case http1::BodyFraming::kLength: {
      std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(length_left_, kept_.size()));
      body_.assign(kept_, 0, n);
      kept_.erase(0, n);
      length_left_ -= n;
      response_done_ = length_left_ == 0;
      break;
    }
    case http1::BodyFraming::kUntilClose:
      body_.swap(kept_);
      break;
    case http1::BodyFraming::kNone:
      break;
  }
  return !body_.empty() || response_done_ || ec;
}

asio::awaitable<std::size_t> Http1Exchange::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  if (!head_) {
    co_await ReadHead(ec);
    if (ec) co_return 0;
  }
  while (body_offset_ == body_.size()) {
    if (response_done_) {
      ec = asio::error::eof;
      co_return 0;
    }
    if (!kept_.empty() && DecodeKept(ec)) {
      if (ec) co_return 0;
      continue;
    }
    kept_.resize(kReadSize);
    std::size_t n = co_await inner_->ReadSome(asio::buffer(kept_), ec);
    kept_.resize(n);
    if (ec == asio::error::eof && head_->framing == http1::BodyFraming::kUntilClose) response_done_ = true;
    if (ec) co_return 0;
    DecodeKept(ec);
    if (ec) co_return 0;
  }
  std::size_t n = std::min(buffer.size(), body_.size() - body_offset_);
  std::memcpy(buffer.data(), body_.data() + body_offset_, n);
  body_offset_ += n;
  ec = {};
  co_return n;
}

}  // namespace pellora::proxycore::transport
