#include "proxycore/transport/tls13/tls13_stream.h"

#include <cstring>
#include <utility>

#include "proxycore/transport/tls13/errors.h"

namespace pellora::proxycore::transport::tls13 {

namespace {

constexpr uint8_t kCloseNotify = 0;

}  // namespace

std::size_t Tls13Stream::Hand(asio::mutable_buffer buffer) {
  std::size_t n = std::min(buffer.size(), plain_.size() - plain_start_);
  std::memcpy(buffer.data(), plain_.data() + plain_start_, n);
  plain_start_ += n;
  if (plain_start_ == plain_.size()) {
    plain_.clear();
    plain_start_ = 0;
  }
  return n;
}

asio::awaitable<std::size_t> Tls13Stream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  if (buffer.size() == 0) co_return 0;
  while (plain_.empty()) {
    ec = std::exchange(deferred_, {});
    if (!ec) co_await ReadOneRecord(ec);
    if (ec) co_return 0;
  }
  std::size_t n = Hand(buffer);
  // Records that have arrived already fill the rest of the buffer: one
  // relay write per record would cost a system call each.
  while (batch_reads_ && n < buffer.size() && !deferred_ && channel_->HasWholeRecord()) {
    co_await ReadOneRecord(deferred_);
    n += Hand(buffer + n);
  }
  co_return n;
}

asio::awaitable<void> Tls13Stream::ReadOneRecord(error_code& ec) {
  uint8_t type = 0;
  // Application data is opened straight into plain_; anything else is
  // moved out of it.
  std::size_t before = plain_.size();
  co_await channel_->ReadRecord(type, plain_, ec);
  if (ec || type == kApplicationData) co_return;
  std::string content = plain_.substr(before);
  plain_.resize(before);
  if (type == kAlert) {
    ec = content.size() == 2 && static_cast<uint8_t>(content[1]) == kCloseNotify ? error_code(asio::error::eof)
                                                                                 : error_code(Errc::kAlert);
    co_return;
  }
  if (type != kHandshake) {
    ec = Errc::kUnexpectedMessage;
    co_return;
  }
  post_handshake_.Add(content);
  TakePostHandshake(ec);
}

void Tls13Stream::TakePostHandshake(error_code& ec) {
  bool malformed = false;
  while (auto message = post_handshake_.Next(malformed)) {
    if (message->type == kNewSessionTicketType) continue;
    if (message->type != kKeyUpdateType) {
      ec = Errc::kUnexpectedMessage;
      return;
    }
    auto requested = ParseKeyUpdate(message->body);
    if (!requested) {
      ec = Errc::kMalformed;
      return;
    }
    channel_->UpdateReadKey();
    send_key_update_ = send_key_update_ || *requested;
  }
  if (malformed) ec = Errc::kMalformed;
}

asio::awaitable<void> Tls13Stream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  if (send_key_update_) {
    send_key_update_ = false;
    const std::string key_update{static_cast<char>(kKeyUpdateType), 0, 0, 1, 0};
    co_await channel_->WriteRecords(kHandshake, key_update, ec);
    if (ec) co_return;
    channel_->UpdateWriteKey();
  }
  std::string_view data(static_cast<const char*>(buffer.data()), buffer.size());
  co_await channel_->WriteRecords(kApplicationData, data, ec);
}

std::string Tls13Stream::DetachReads() {
  std::string out = plain_.substr(plain_start_);
  plain_.clear();
  plain_start_ = 0;
  return out + channel_->TakeUnread();
}

asio::awaitable<void> Tls13Stream::ShutdownWrite(error_code& ec) {
  ec = {};
  co_return;
}

}  // namespace pellora::proxycore::transport::tls13
