#include "proxycore/inbound/http_message_io.h"

#include "net/deadline.h"

namespace pellora::proxycore::inbound::http {
namespace {

constexpr std::size_t kReadSize = 16 * 1024;

// Appends what `from` sends next to `pending`; the error (eof included) or
// an empty code.
asio::awaitable<error_code> ReadMore(net::Stream& from, std::string& pending) {
  std::size_t old = pending.size();
  pending.resize(old + kReadSize);
  error_code ec;
  std::size_t n = co_await from.ReadSome(asio::buffer(pending.data() + old, kReadSize), ec);
  pending.resize(old + n);
  if (!ec && n == 0) ec = asio::error::eof;
  co_return ec;
}

}  // namespace

asio::awaitable<void> WriteWithin(asio::any_io_executor executor, net::Stream& to, asio::const_buffer data,
                                  std::chrono::steady_clock::duration wait, error_code& ec) {
  net::Deadline deadline(executor, wait, [&to] { to.Close(); });
  co_await to.WriteAll(data, ec);
}

template <bool kRequest>
asio::awaitable<HeadResult> ReadHead(asio::any_io_executor executor, net::Stream& from, std::string& pending,
                                     beast::http::basic_parser<kRequest>& parser,
                                     std::chrono::steady_clock::duration wait, std::string& head) {
  // One deadline for the whole head, so a client trickling bytes cannot
  // hold the connection longer.
  net::Deadline deadline(executor, wait, [&from] { from.Close(); });
  head.clear();
  while (!parser.is_header_done()) {
    if (!pending.empty()) {
      error_code ec;
      std::size_t n = parser.put(asio::buffer(pending), ec);
      head.append(pending, 0, n);
      pending.erase(0, n);
      if (ec && ec != beast::http::error::need_more) co_return HeadResult::kMalformed;
      if (!ec) continue;
    }
    if (pending.size() > kHeadLimit) co_return HeadResult::kMalformed;
    error_code ec = co_await ReadMore(from, pending);
    if (ec) co_return HeadResult::kClosed;
  }
  co_return HeadResult::kComplete;
}

template <bool kRequest>
asio::awaitable<bool> CopyBody(asio::any_io_executor executor, net::Stream& from, net::Stream& to, std::string& pending,
                               beast::http::basic_parser<kRequest>& parser, std::chrono::steady_clock::duration wait,
                               const std::function<void(std::size_t)>& count) {
  parser.eager(true);
  while (!parser.is_done()) {
    std::size_t n = 0;
    if (!pending.empty()) {
      error_code ec;
      n = parser.put(asio::buffer(pending), ec);
      if (ec && ec != beast::http::error::need_more) co_return false;
    }
    if (n > 0) {
      error_code ec;
      count(n);
      co_await WriteWithin(executor, to, asio::buffer(pending.data(), n), wait, ec);
      pending.erase(0, n);
      if (ec) co_return false;
      continue;
    }
    // A chunk header line that never ends must not grow the buffer forever.
    if (pending.size() > kHeadLimit) co_return false;
    error_code ec;
    {
      net::Deadline deadline(executor, wait, [&from] { from.Close(); });
      ec = co_await ReadMore(from, pending);
    }
    if (ec == asio::error::eof && parser.need_eof()) {
      parser.put_eof(ec);
      co_return !ec;
    }
    if (ec) co_return false;
  }
  co_return true;
}

template asio::awaitable<HeadResult> ReadHead<true>(asio::any_io_executor, net::Stream&, std::string&,
                                                    beast::http::basic_parser<true>&,
                                                    std::chrono::steady_clock::duration, std::string&);
template asio::awaitable<HeadResult> ReadHead<false>(asio::any_io_executor, net::Stream&, std::string&,
                                                     beast::http::basic_parser<false>&,
                                                     std::chrono::steady_clock::duration, std::string&);
template asio::awaitable<bool> CopyBody<true>(asio::any_io_executor, net::Stream&, net::Stream&, std::string&,
                                              beast::http::basic_parser<true>&, std::chrono::steady_clock::duration,
                                              const std::function<void(std::size_t)>&);
template asio::awaitable<bool> CopyBody<false>(asio::any_io_executor, net::Stream&, net::Stream&, std::string&,
                                               beast::http::basic_parser<false>&, std::chrono::steady_clock::duration,
                                               const std::function<void(std::size_t)>&);

}  // namespace pellora::proxycore::inbound::http
