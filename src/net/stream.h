#pragma once

// The seams between the parts that accept connections (a proxy listener, a
// user-space TCP/IP stack) and the parts that carry them on (proxy protocols
// over transports, plain sockets): a connected byte stream, a datagram relay,
// and the address they lead to.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/asio.h"
#include "wire/host_port.h"

namespace pellora::net {

// Where a connection or datagram goes. Names stay names until the dialling
// side resolves them (remotely, when it is a proxy).
using Target = wire::HostPort;

class BufferPool;

// A connected byte stream, whatever layers (TLS, WebSocket, gRPC, a proxy
// protocol) it runs through. Owned by one coroutine at a time for reading and
// one for writing; Close() makes pending and later operations fail.
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads at least one byte; on failure returns 0 with `ec` set
  // (asio::error::eof after an orderly close by the peer).
  virtual asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) = 0;
  // Writes all of `buffer` or fails with `ec` set.
  virtual asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) = 0;
  // WriteAll of bytes the stream may keep: one that can send them without
  // a copy (a user-space stack's connection) keeps `bytes` until it is
  // done with them.
  virtual asio::awaitable<void> WriteOwned(std::shared_ptr<const std::string> bytes, error_code& ec) {
    co_await WriteAll(asio::buffer(*bytes), ec);
  }
  // Where WriteOwned keeps the bytes instead of copying them: rooms a
  // writer may read into and hand over whole, which come back once the
  // stream lets them go. Null where the stream copies.
  virtual std::shared_ptr<BufferPool> WriteRooms() { return nullptr; }
  // Tells the peer no more data follows, where the layers allow it;
  // otherwise does nothing.
  virtual asio::awaitable<void> ShutdownWrite(error_code& ec) = 0;
  virtual void Close() = 0;
};

// Received bytes a stream lends out instead of copying them: pieces of its
// own memory, in order, valid while `keep` lives. The last of `keep` must
// go on the stream's executor (or while no thread runs it).
struct LentBytes {
  std::vector<std::span<const uint8_t>> pieces;
  std::size_t size = 0;
  std::shared_ptr<const void> keep;
};

// A stream that can lend what it received (a user-space stack's
// connection). Lent bytes count as read: the peer may send as many more
// while they are held.
class LendingStream {
 public:
  // ReadSome without the copy: lends at least one byte, and at most `most`
  // unless the first packet received alone is more; on failure lends
  // nothing, with `ec` set as ReadSome sets it.
  virtual asio::awaitable<LentBytes> ReadLent(std::size_t most, error_code& ec) = 0;

 protected:
  ~LendingStream() = default;
};

// Datagrams relayed through an outbound. Same ownership rules as Stream.
class PacketConn {
 public:
  virtual ~PacketConn() = default;
  virtual asio::awaitable<void> SendTo(asio::const_buffer payload, const Target& to, error_code& ec) = 0;
  // Receives one datagram; `from` is its source as the outbound reports it.
  virtual asio::awaitable<std::size_t> ReceiveFrom(asio::mutable_buffer buffer, Target& from, error_code& ec) = 0;
  virtual void Close() = 0;
};

// A datagram socket connected to one peer: what a UDP dial gives.
class DatagramConn {
 public:
  virtual ~DatagramConn() = default;
  virtual asio::awaitable<void> Send(asio::const_buffer payload, error_code& ec) = 0;
  // Receives one datagram (cut to the buffer's size).
  virtual asio::awaitable<std::size_t> Receive(asio::mutable_buffer buffer, error_code& ec) = 0;
  virtual void Close() = 0;
};

}  // namespace pellora::net
