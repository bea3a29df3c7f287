#pragma once

// An outbound: where the router sends a connection. DIRECT, REJECT and one
// class per proxy protocol implement it; the factory builds them from the
// "proxies" entries of the configuration.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "net/dial.h"

namespace pellora::proxycore::outbound {

class Outbound {
 public:
  virtual ~Outbound() = default;
  // The configured name ("DIRECT", "REJECT", a proxy's "name").
  virtual const std::string& name() const = 0;
  // The type shown by the controller's /proxies ("Direct", "Reject",
  // "Shadowsocks", "Trojan", "Vless", "Vmess", "Socks5", ...).
  virtual std::string_view type() const = 0;
  virtual bool supports_udp() const = 0;

  // Opens a stream to `target` through this outbound.
  virtual asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const net::Target& target, error_code& ec) = 0;
  // Opens a datagram relay through this outbound; fails with
  // asio::error::operation_not_supported when UDP is not supported.
  virtual asio::awaitable<std::unique_ptr<net::PacketConn>> DialUdp(error_code& ec) = 0;
};

// Outbounds keep no per-thread state: each dial creates its sockets on the
// executor of the coroutine that dials, so a connection stays on the thread
// that serves it.
struct OutboundDeps {
  // Resolves proxy servers' own names through the configured
  // "proxy-server-nameserver" (DIRECT uses the core's resolver).
  net::ResolveFunction resolve_server;
  // A PEM bundle trusted for proxy servers' TLS besides the system store
  // (the program passes endpoints::TrustedCAFile()); empty: none.
  std::string trusted_ca_file;
};

// Builds the outbound of one "proxies" entry. An entry whose type or options
// are not supported still yields an outbound: it is listed by the
// controller, fails its delay test and refuses every connection with a clear
// log line. Fails only for an entry that is not usable at all (no name).
Result<std::unique_ptr<Outbound>> MakeOutbound(const json::Value& proxy, const OutboundDeps& deps);

}  // namespace pellora::proxycore::outbound
