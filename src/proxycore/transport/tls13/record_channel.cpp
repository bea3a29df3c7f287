#include "proxycore/transport/tls13/record_channel.h"

#include <algorithm>

#include "proxycore/transport/tls13/errors.h"

namespace pellora::proxycore::transport::tls13 {

namespace {

constexpr std::size_t kWholeRecord = kRecordHeaderSize + kMaxCiphertext;
// Plaintext sealed per write to the stream.
constexpr std::size_t kWriteBatch = 4 * kMaxPlaintext;

}  // namespace

asio::awaitable<void> RecordChannel::Fill(error_code& ec) {
  if (buffer_.empty()) buffer_.resize(2 * kWholeRecord);
  // Keep room for a whole record after the part already here.
  if (buffer_.size() - end_ < kWholeRecord) {
    std::copy(buffer_.begin() + start_, buffer_.begin() + end_, buffer_.begin());
    end_ -= start_;
    start_ = 0;
  }
  end_ += co_await inner_->ReadSome(asio::buffer(buffer_.data() + end_, buffer_.size() - end_), ec);
}

bool RecordChannel::HasWholeRecord() const {
  std::string_view buffered(buffer_.data() + start_, end_ - start_);
  bool malformed = false;
  auto header = ParseRecordHeader(buffered, malformed);
  return malformed || (header && buffered.size() >= kRecordHeaderSize + header->length);
}

asio::awaitable<void> RecordChannel::ReadRecord(uint8_t& type, std::string& content, error_code& ec) {
  for (;;) {
    std::string_view buffered(buffer_.data() + start_, end_ - start_);
    bool malformed = false;
    auto header = ParseRecordHeader(buffered, malformed);
    if (malformed) {
      ec = Errc::kMalformed;
      co_return;
    }
    if (header && buffered.size() >= kRecordHeaderSize + header->length) {
      std::string_view head = buffered.substr(0, kRecordHeaderSize);
      std::string_view body = buffered.substr(kRecordHeaderSize, header->length);
      start_ += kRecordHeaderSize + header->length;
      type = header->type;
      if (read_ && type == kApplicationData) {
        if (!read_->Open(head, body, content, type)) ec = Errc::kBadRecord;
      } else if (read_ && type != kChangeCipherSpec) {
        ec = Errc::kUnexpectedMessage;  // plaintext after the keys changed
      } else {
        content.append(body);
      }
      co_return;
    }
    co_await Fill(ec);
    if (ec) co_return;
  }
}

asio::awaitable<void> RecordChannel::WriteRecords(uint8_t type, std::string_view content, error_code& ec) {
  std::string out;
  // Room for the records of a whole batch: the batch is sealed without
  // moving what is sealed already.
  out.reserve(std::min(content.size(), kWriteBatch) / kMaxPlaintext * kWholeRecord + kWholeRecord);
  while (!ec && !content.empty()) {
    out.clear();
    std::string_view batch = content.substr(0, kWriteBatch);
    content.remove_prefix(batch.size());
    for (std::size_t pos = 0; pos < batch.size(); pos += kMaxPlaintext) {
      std::string_view piece = batch.substr(pos, kMaxPlaintext);
      if (write_) {
        write_->Seal(type, piece, out);
      } else {
        AppendPlainRecord(type, piece, out);
      }
    }
    co_await inner_->WriteAll(asio::buffer(out), ec);
  }
}

std::string RecordChannel::TakeUnread() {
  std::string out(buffer_.data() + start_, end_ - start_);
  start_ = end_ = 0;
  return out;
}

asio::awaitable<void> RecordChannel::WriteRaw(std::string_view bytes, error_code& ec) {
  co_await inner_->WriteAll(asio::buffer(bytes.data(), bytes.size()), ec);
}

}  // namespace pellora::proxycore::transport::tls13
