#pragma once

// One HTTP/1.x message read from a Stream through a Framer: the head, then
// the body copied on unchanged to another Stream. Bytes read past the
// message stay in `pending` for the next one. Every read and write has a
// deadline; when it passes, the stream waited on is closed.

#include <chrono>
#include <functional>
#include <string>

#include "net/stream.h"
#include "proxycore/inbound/http_framer.h"

namespace pellora::proxycore::inbound::http {

enum class HeadResult { kComplete, kClosed, kMalformed };

// Reads until `parser` has the whole head and moves the head's bytes from
// `pending` into `head`, all within `wait`. kClosed when the stream ended or failed before a
// complete head, kMalformed when the parser refused it.
template <bool kRequest>
asio::awaitable<HeadResult> ReadHead(asio::any_io_executor executor, net::Stream& from, std::string& pending,
                                     beast::http::basic_parser<kRequest>& parser,
                                     std::chrono::steady_clock::duration wait, std::string& head);

// Writes all of `data` to `to`, closing `to` when `wait` passes first.
asio::awaitable<void> WriteWithin(asio::any_io_executor executor, net::Stream& to, asio::const_buffer data,
                                  std::chrono::steady_clock::duration wait, error_code& ec);

// Copies the body that `parser` frames from `from` (and `pending`) to `to`,
// calling `count` with the bytes written; each read and write may take
// `wait`. false when either side failed, a
// read timed out or the body was malformed.
template <bool kRequest>
asio::awaitable<bool> CopyBody(asio::any_io_executor executor, net::Stream& from, net::Stream& to, std::string& pending,
                               beast::http::basic_parser<kRequest>& parser, std::chrono::steady_clock::duration wait,
                               const std::function<void(std::size_t)>& count);

}  // namespace pellora::proxycore::inbound::http
