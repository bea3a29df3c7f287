#pragma once

// An in-memory connected pair of net::Stream ends on one executor, for tests
// of code that reads and writes streams (the relay, protocol layers). What
// one end writes the other reads. ShutdownWrite and Close behave as on a
// TCP socket: the other end reads what was written, then an orderly end of
// stream; after Close, the closed end's operations fail with
// operation_aborted and the other end's writes with connection_reset.

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>
#include <utility>

#include "net/stream.h"

namespace pellora::testing {

class MemoryStream final : public net::Stream {
 public:
  struct Pair;
  MemoryStream(std::shared_ptr<Pair> pair, int side) : pair_(std::move(pair)), side_(side) {}
  ~MemoryStream() override;

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override;
  asio::awaitable<void> ShutdownWrite(error_code& ec) override;
  void Close() override;

  // True once Close was called on this end.
  bool closed() const;

 private:
  std::shared_ptr<Pair> pair_;
  int side_;
};

std::pair<std::unique_ptr<MemoryStream>, std::unique_ptr<MemoryStream>> MakeMemoryStreamPair(
    const asio::any_io_executor& executor);

}  // namespace pellora::testing
