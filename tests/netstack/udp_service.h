#pragma once

// A UDP service on a stack, for tests: every datagram that comes to its
// port is handed to `answer`, and what that returns (if anything) goes back
// to the sender. Used on the stack's executor; must not outlive the stack.

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "netstack/stack.h"

struct udp_pcb;

namespace pellora::testing {

class UdpService {
 public:
  using Answer = std::function<std::optional<std::string>(std::string_view request)>;

  UdpService(netstack::Stack& stack, const asio::ip::address& address, uint16_t port, Answer answer);
  ~UdpService();
  UdpService(const UdpService&) = delete;
  UdpService& operator=(const UdpService&) = delete;

  std::size_t requests() const { return requests_; }

 private:
  struct Callbacks;

  Answer answer_;
  udp_pcb* pcb_;
  std::size_t requests_ = 0;
};

}  // namespace pellora::testing
