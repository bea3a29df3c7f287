#include "proxycore/outbound/vless/vision_stream.h"

#include <boost/system/error_code.hpp>
#include <cstring>

namespace pellora::proxycore::outbound::vless {

namespace {

constexpr std::size_t kReadChunk = 32 * 1024;

}  // namespace

bool VisionStream::SkipResponseHeader(error_code& ec) {
  if (received_.size() < 2) return false;
  if (received_[0] != 0) {
    ec = make_error_code(boost::system::errc::bad_message);
    return false;
  }
  std::size_t size = 2 + static_cast<uint8_t>(received_[1]);
  if (received_.size() < size) return false;
  received_.erase(0, size);
  response_read_ = true;
  return true;
}

asio::awaitable<void> VisionStream::ReadPadded(error_code& ec) {
  std::string chunk(kReadChunk, '\0');
  while (decoded_.empty()) {
    std::size_t n = co_await tls_->ReadSome(asio::buffer(chunk), ec);
    if (ec) co_return;
    std::string_view bytes(chunk.data(), n);
    if (!response_read_) {
      received_.append(bytes);
      if (!SkipResponseHeader(ec)) {
        if (ec) co_return;
        continue;
      }
      bytes = received_;
    }
    if (!unpadder_.Feed(bytes, decoded_)) {
      ec = make_error_code(boost::system::errc::bad_message);
      co_return;
    }
    received_.clear();
    filter_.SeeServerPacket(decoded_);
    if (unpadder_.direct()) {
      // What the server sends after its direct block comes over TCP.
      decoded_ += tls_->DetachReads();
      reads_direct_ = true;
      co_return;
    }
    if (unpadder_.ended()) tls_->set_batch_reads(true);
  }
}

asio::awaitable<std::size_t> VisionStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  if (buffer.size() == 0) co_return 0;
  if (decoded_start_ == decoded_.size()) {
    decoded_.clear();
    decoded_start_ = 0;
    if (reads_direct_) co_return co_await tls_->raw().ReadSome(buffer, ec);
    co_await ReadPadded(ec);
    if (ec) co_return 0;
    if (decoded_.empty()) co_return co_await tls_->raw().ReadSome(buffer, ec);
  }
  std::size_t n = std::min(buffer.size(), decoded_.size() - decoded_start_);
  std::memcpy(buffer.data(), decoded_.data() + decoded_start_, n);
  decoded_start_ += n;
  co_return n;
}

asio::awaitable<void> VisionStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  if (writes_direct_) co_return co_await tls_->raw().WriteAll(buffer, ec);
  if (!padding_writes_) co_return co_await tls_->WriteAll(buffer, ec);
  std::string_view data(static_cast<const char*>(buffer.data()), buffer.size());
  filter_.SeeClientPacket(data);
  VisionCommand last = VisionCommand::kContinue;
  if (filter_.tls13() && StartsWithApplicationData(data)) {
    last = VisionCommand::kDirect;
  } else if (filter_.gave_up()) {
    last = VisionCommand::kEnd;
  }
  std::string blocks;
  do {
    std::string_view piece = data.substr(0, kMaxVisionContent);
    data.remove_prefix(piece.size());
    AppendVisionBlock(blocks, uuid_, data.empty() ? last : VisionCommand::kContinue, piece, !filter_.gave_up());
    uuid_.clear();
  } while (!data.empty());
  co_await tls_->WriteAll(asio::buffer(blocks), ec);
  padding_writes_ = last == VisionCommand::kContinue;
  writes_direct_ = last == VisionCommand::kDirect;
}

asio::awaitable<void> VisionStream::ShutdownWrite(error_code& ec) {
  // Once direct, the TCP connection itself can be half-closed.
  if (writes_direct_) co_return co_await tls_->raw().ShutdownWrite(ec);
  ec = {};
}

}  // namespace pellora::proxycore::outbound::vless
