#pragma once

// The client side of the vision flow over our own TLS 1.3 stream (TLS with
// a browser fingerprint, or REALITY), below the VLESS request already sent:
// reads skip the VLESS response header and take the server's padded blocks
// apart; writes pad while the inner handshake runs. Once an inner TLS 1.3
// handshake is over, each direction leaves the outer TLS at its "direct"
// block and goes on over the TCP connection itself (vision.h).

#include <memory>
#include <string>

#include "net/stream.h"
#include "proxycore/outbound/vless/vision.h"
#include "proxycore/transport/tls13/tls13_stream.h"

namespace pellora::proxycore::outbound::vless {

class VisionStream final : public net::Stream {
 public:
  // `uuid` is the 16-byte user id.
  // Until the server's blocks end, reads take one outer record at a time:
  // what follows a "direct" block is no longer outer TLS.
  VisionStream(std::unique_ptr<transport::tls13::Tls13Stream> tls, std::string uuid)
      : tls_(std::move(tls)), uuid_(uuid), unpadder_(std::move(uuid)) {
    tls_->set_batch_reads(false);
  }

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override;
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override;
  asio::awaitable<void> ShutdownWrite(error_code& ec) override;
  void Close() override { tls_->Close(); }

  // Whether each direction has gone direct (for tests and logs).
  bool reads_direct() const { return reads_direct_; }
  bool writes_direct() const { return writes_direct_; }

 private:
  // Reads outer TLS records until there is content in `decoded_`.
  asio::awaitable<void> ReadPadded(error_code& ec);
  // Moves the VLESS response header out of `received_`; false until all of
  // it is there, `ec` set when it is malformed.
  bool SkipResponseHeader(error_code& ec);

  std::unique_ptr<transport::tls13::Tls13Stream> tls_;
  std::string uuid_;  // sent before the first block, then cleared
  VisionUnpadder unpadder_;
  InnerTlsFilter filter_;
  std::string received_;  // TLS plaintext before the response header is complete
  bool response_read_ = false;
  std::string decoded_;  // content not handed out yet
  std::size_t decoded_start_ = 0;
  bool padding_writes_ = true;
  bool reads_direct_ = false;
  bool writes_direct_ = false;
};

}  // namespace pellora::proxycore::outbound::vless
