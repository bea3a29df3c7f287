#pragma once

// One VMess connection over the stream to the server: the sealed request
// header goes out when it opens, the response header is checked before the
// first chunk is read, and the body moves in chunks both ways.

#include <memory>
#include <optional>

#include "net/buffered_reader.h"
#include "proxycore/outbound/vmess/body.h"
#include "proxycore/outbound/vmess/header.h"

namespace pellora::proxycore::outbound {

class VmessConnection {
 public:
  // Sends the request header for `command` to `target` over `inner`.
  static asio::awaitable<std::unique_ptr<VmessConnection>> Open(std::unique_ptr<net::Stream> inner,
                                                                const std::string& cmd_key, uint8_t security,
                                                                uint8_t command, const net::Target& target,
                                                                error_code& ec);

  // Sends `payload` in chunks; an empty payload sends the end of stream.
  asio::awaitable<void> Write(std::string_view payload, error_code& ec);
  // Sends `payload` as one chunk (a datagram).
  asio::awaitable<void> WriteWhole(std::string_view payload, error_code& ec);
  // Appends the next chunk's payload to `out`; asio::error::eof at the
  // end-of-stream chunk.
  asio::awaitable<void> ReadChunk(std::string& out, error_code& ec);
  // Like ReadChunk, but only when the whole chunk has arrived already: no
  // I/O. False when it has not (a partial chunk stays for ReadChunk).
  bool ReadBufferedChunk(std::string& out, error_code& ec);

  net::Stream& inner() { return *inner_; }

  VmessConnection(std::unique_ptr<net::Stream> inner, const vmess::Instruction& instruction);

 private:
  asio::awaitable<void> ReadResponseHeader(error_code& ec);
  // Unmasks the next chunk's length into pending_.
  bool StartFrame(std::string_view length, error_code& ec);
  // Opens the pending chunk's bytes into `out`.
  void FinishFrame(std::string_view bytes, std::string& out, error_code& ec);

  std::unique_ptr<net::Stream> inner_;
  uint8_t security_;
  uint8_t response_auth_;
  vmess::ResponseKeys response_keys_;
  vmess::ChunkSealer sealer_;
  std::optional<vmess::ChunkOpener> opener_;  // set once the response header was read
  // The chunk whose length was read and whose bytes were not yet.
  std::optional<vmess::ChunkOpener::Frame> pending_;
  net::BufferedReader reader_;
  std::string sealed_;
};

}  // namespace pellora::proxycore::outbound
