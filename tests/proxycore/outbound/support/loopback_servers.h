#pragma once

// The destinations the proxy tests reach through real proxy servers, on
// loopback, served by one thread of their own:
// - TCP: a request starting with "GET " gets an HTTP/1.1 200 answer whose
//   body is kPage; anything else is echoed back until the client ends.
// - two UDP ports: each datagram comes back as "<port>:" + the datagram.

#include <cstdint>
#include <memory>
#include <string_view>

namespace pellora::testing {

inline constexpr std::string_view kPage = "pellora test page\n";

class LoopbackServers {
 public:
  LoopbackServers();
  ~LoopbackServers();

  uint16_t tcp_port() const { return tcp_port_; }
  uint16_t udp_port(int which) const { return udp_ports_[which]; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t tcp_port_ = 0;
  uint16_t udp_ports_[2] = {0, 0};
};

}  // namespace pellora::testing
