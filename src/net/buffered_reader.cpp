#include "net/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace pellora::net {

asio::awaitable<std::string_view> BufferedReader::ReadExact(Stream& stream, std::size_t size, error_code& ec) {
  if (start_ > 0 && start_ == data_.size()) {
    data_.clear();
    start_ = 0;
    if (data_.capacity() > 2 * read_size_) data_.shrink_to_fit();
  }
  while (buffered() < size) {
    if (start_ > 0) {
      data_.erase(0, start_);
      start_ = 0;
    }
    std::size_t old = data_.size();
    std::size_t asked = std::max(read_size_, size - buffered());
    data_.resize(old + asked);
    std::size_t n = co_await stream.ReadSome(asio::buffer(data_.data() + old, asked), ec);
    data_.resize(old + n);
    if (ec) co_return std::string_view();
    AdaptReadSize(asked, n);
  }
  std::string_view out(data_.data() + start_, size);
  start_ += size;
  co_return out;
}

void BufferedReader::AdaptReadSize(std::size_t asked, std::size_t got) {
  if (got > asked / 2 && read_size_ < kLargeRead) {
    read_size_ *= 2;
  } else if (got <= read_size_ / 8) {
    read_size_ = kSmallRead;
  }
}

std::optional<std::string_view> BufferedReader::TakeBuffered(std::size_t size) {
  if (buffered() < size) return std::nullopt;
  std::string_view out(data_.data() + start_, size);
  start_ += size;
  return out;
}

std::size_t BufferedReader::TakeBuffered(asio::mutable_buffer buffer) {
  std::size_t n = std::min(buffer.size(), buffered());
  std::memcpy(buffer.data(), data_.data() + start_, n);
  start_ += n;
  return n;
}

}  // namespace pellora::net
