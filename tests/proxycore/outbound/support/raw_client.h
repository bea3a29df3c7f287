#pragma once

// A blocking loopback TCP client for tests that speak a protocol byte by
// byte, with a receive limit of a few seconds.

#include <cstdint>
#include <string>
#include <string_view>

namespace pellora::testing {

class RawClient {
 public:
  explicit RawClient(uint16_t port);
  ~RawClient();
  bool connected() const { return fd_ >= 0; }
  uint16_t local_port() const;
  bool Send(std::string_view bytes);
  // Tells the peer nothing more follows (a half-close).
  void ShutdownWrite();
  // Reads exactly `n` bytes; fewer when the peer closed or the limit passed.
  std::string Receive(std::size_t n);
  // True when the peer closed the connection (or reset it) within
  // `seconds`, after any bytes it still had to send.
  bool ClosedByPeer(int seconds = 5);
  // True when the peer has closed the connection already; does not wait.
  bool ClosedNow();
  // SOCKS5 greeting (no authentication) and CONNECT; the reply code, or -1.
  int Socks5Connect(const std::string& host, uint16_t port);

 private:
  int fd_ = -1;
};

}  // namespace pellora::testing
