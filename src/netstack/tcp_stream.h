#pragma once

// A net::Stream over one lwIP TCP connection.
//
// Flow control is TCP's own: bytes lwIP delivers wait here until the
// reader takes them, and only then is the window reopened (tcp_recved), so
// a slow reader slows the sender. WriteAll hands lwIP as much as its send
// buffer takes and waits for acknowledgements to free room for the rest.
// lwIP copies what WriteAll gives it; WriteOwned lends it larger writes
// instead (lent_bytes.h), which keep their bytes until lwIP and the device
// are done with them.
// ReadLent hands out the received pbufs themselves instead of copying them;
// the window reopens for them at once.
//
// Ends: ShutdownWrite sends a FIN once the queued bytes are out; the
// peer's FIN reads as eof after the last byte. Close lets lwIP finish an
// orderly close (a reset instead when received bytes were never read, as
// a socket does) and makes pending and later operations fail with
// operation_aborted. A reset from the peer reads as connection_reset, a
// connection lwIP gave up on as connection_aborted, one whose stack went
// away too.
//
// lwIP's callbacks only record what happened and wake the waiting
// coroutine. They are detached before the stream lets the connection go,
// and a connection lwIP has freed is never touched again.
//
// Used on the stack's executor only (stack.h); one reader and one writer at
// a time.

#include <boost/asio/ip/tcp.hpp>
#include <deque>
#include <memory>

#include "base/context.h"
#include "net/stream.h"
#include "netstack/lwip_core.h"
#include "netstack/wakeup.h"

struct tcp_pcb;
struct pbuf;

namespace pellora::netstack {

class Stack;

class TcpStream final : public net::Stream, public net::LendingStream {
 public:
  // Connects through `stack` to `to`, within `ctx`. Null with `ec` set on
  // failure: connection_refused (the peer reset the attempt), timed_out
  // (the deadline of `ctx` passed, or lwIP gave up resending), or
  // operation_aborted (`ctx` was cancelled); network_unreachable when the
  // stack has no address of the destination's family.
  static asio::awaitable<std::unique_ptr<TcpStream>> Connect(Stack& stack, const Context& ctx,
                                                             const asio::ip::tcp::endpoint& to, error_code& ec);

  // Takes over an established connection, such as one a listener accepted.
  TcpStream(std::shared_ptr<LwipCore> core, tcp_pcb* pcb);
  ~TcpStream() override;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  asio::awaitable<net::LentBytes> ReadLent(std::size_t most, error_code& ec) override;
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override;
  asio::awaitable<void> WriteOwned(std::shared_ptr<const std::string> bytes, error_code& ec) override;
  asio::awaitable<void> ShutdownWrite(error_code& ec) override;
  void Close() override;

 private:
  struct Callbacks;
  // Detaches the callbacks and leaves the connection to lwIP, which
  // finishes closing it.
  void Release();
  // Waits until there is something to read, or the end; false with `ec`
  // set at the end.
  asio::awaitable<bool> AwaitReceived(error_code& ec);
  std::size_t TakeReceived(asio::mutable_buffer buffer);
  // The reader has `n` bytes: the sender may send as many more.
  void Consumed(std::size_t n);
  // WriteAll, with the bytes lent to lwIP when `owner` holds them.
  asio::awaitable<void> Write(asio::const_buffer buffer, std::shared_ptr<const void> owner, error_code& ec);
  error_code WriteError() const;

  std::shared_ptr<LwipCore> core_;
  tcp_pcb* pcb_;                // null once released, or freed by lwIP
  std::deque<pbuf*> received_;  // delivered by lwIP, not read yet; owned here
  bool connected_ = false;
  bool peer_closed_ = false;  // the peer's FIN came
  bool write_shut_ = false;
  bool closed_ = false;
  error_code error_;  // why lwIP ended the connection
  Wakeup readable_;
  Wakeup writable_;  // also: connected, or failed to connect
};

}  // namespace pellora::netstack
