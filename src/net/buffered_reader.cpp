#include "net/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace pellora::net {

namespace {
constexpr std::size_t kReadChunk = 16 * 1024;
}

asio::awaitable<std::string_view> BufferedReader::ReadExact(Stream& stream, std::size_t size, error_code& ec) {
  if (start_ > 0 && start_ == data_.size()) {
    data_.clear();
    start_ = 0;
  }
  while (buffered() < size) {
    if (start_ > 0) {
      data_.erase(0, start_);
      start_ = 0;
    }
    std::size_t old = data_.size();
    data_.resize(old + std::max(kReadChunk, size - buffered()));
    std::size_t n = co_await stream.ReadSome(asio::buffer(data_.data() + old, data_.size() - old), ec);
    data_.resize(old + n);
    if (ec) co_return std::string_view();
  }
  std::string_view out(data_.data() + start_, size);
  start_ += size;
  co_return out;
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
