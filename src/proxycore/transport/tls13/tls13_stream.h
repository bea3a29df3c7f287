#pragma once

// The application data of a finished TLS 1.3 handshake as a Stream. Reads
// also take the server's post-handshake messages: session tickets are
// dropped (this client never resumes), a KeyUpdate moves the read key and,
// when the server asks, makes the next write send our own KeyUpdate first.

#include <memory>
#include <string>

#include "net/stream.h"
#include "proxycore/transport/tls13/record_channel.h"
#include "proxycore/transport/tls13/server_messages.h"

namespace pellora::proxycore::transport::tls13 {

class Tls13Stream final : public net::Stream {
 public:
  Tls13Stream(std::unique_ptr<RecordChannel> channel, std::string alpn)
      : channel_(std::move(channel)), alpn_(std::move(alpn)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override;
  // Like the OpenSSL transport: nothing is sent, the peer keeps writing.
  asio::awaitable<void> ShutdownWrite(error_code& ec) override;
  void Close() override { channel_->inner().Close(); }

  // The protocol the server picked by ALPN; empty when none.
  const std::string& alpn() const { return alpn_; }

  // For a layer above that leaves TLS for the connection below mid-stream
  // (the vision flow's direct copy): the stream under TLS, which this
  // object keeps owning, and, once reads leave TLS, the plaintext not yet
  // handed out followed by the bytes received but not opened.
  net::Stream& raw() { return channel_->inner(); }
  std::string DetachReads();
  // A read opens the records that have arrived already as well, unless a
  // layer above may leave TLS after any record: then it opens one record.
  void set_batch_reads(bool on) { batch_reads_ = on; }

 private:
  // Reads one record: application data goes to `plain_`, post-handshake
  // messages are taken in.
  asio::awaitable<void> ReadOneRecord(error_code& ec);
  void TakePostHandshake(error_code& ec);
  // Moves plaintext out to `buffer`.
  std::size_t Hand(asio::mutable_buffer buffer);

  std::unique_ptr<RecordChannel> channel_;
  std::string alpn_;
  std::string plain_;
  std::size_t plain_start_ = 0;
  HandshakeBuffer post_handshake_;
  bool send_key_update_ = false;  // set by the reader, used by the writer
  bool batch_reads_ = true;
  error_code deferred_;  // met while batching records, for the next read
};

}  // namespace pellora::proxycore::transport::tls13
