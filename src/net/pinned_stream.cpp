#include "net/pinned_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace pellora::net {

void StreamHome::Retire() {
  std::lock_guard lock(mutex_);
  retired_ = true;
  inner_.clear();
}

Stream& StreamHome::Adopt(std::unique_ptr<Stream> inner) {
  Stream& stream = *inner;
  inner_.emplace(&stream, std::move(inner));
  return stream;
}

template <typename Work>
void StreamHome::Post(Work work) {
  std::lock_guard lock(mutex_);
  if (!retired_) asio::post(executor_, std::move(work));
}

PinnedStream::PinnedStream(std::unique_ptr<Stream> inner, std::shared_ptr<StreamHome> home)
    : home_(std::move(home)), inner_(home_->Adopt(std::move(inner))) {}

PinnedStream::~PinnedStream() {
  home_->Post([home = home_, inner = &inner_] { home->inner_.erase(inner); });
}

asio::awaitable<std::size_t> PinnedStream::ReadSome(asio::mutable_buffer buffer, error_code& ec) {
  co_return co_await asio::co_spawn(
      home_->executor(), [&] { return inner_.ReadSome(buffer, ec); }, asio::use_awaitable);
}

asio::awaitable<void> PinnedStream::WriteAll(asio::const_buffer buffer, error_code& ec) {
  co_await asio::co_spawn(
      home_->executor(), [&] { return inner_.WriteAll(buffer, ec); }, asio::use_awaitable);
}

asio::awaitable<void> PinnedStream::ShutdownWrite(error_code& ec) {
  co_await asio::co_spawn(
      home_->executor(), [&] { return inner_.ShutdownWrite(ec); }, asio::use_awaitable);
}

void PinnedStream::Close() {
  home_->Post([inner = &inner_] { inner->Close(); });
}

}  // namespace pellora::net
