#pragma once

// Which flows from the TUN adapter the core's own DNS answers instead of
// sending them on ("dns-hijack"). An entry is "[udp://|tcp://]host:port":
// UDP when no scheme is written, host "any" for every address or an IP
// address, e.g. "any:53", "tcp://any:53", "udp://198.18.0.2:53".

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/asio.h"

namespace pellora::proxycore::tun {

class DnsHijack {
 public:
  // Fails with "invalid dns-hijack entry: " and the entry.
  static Result<DnsHijack> Parse(const std::vector<std::string>& entries);

  bool Matches(bool tcp, const asio::ip::address& address, uint16_t port) const;

 private:
  struct Entry {
    bool tcp = false;
    std::optional<asio::ip::address> address;  // none: any
    uint16_t port = 0;
  };
  std::vector<Entry> entries_;
};

}  // namespace pellora::proxycore::tun
