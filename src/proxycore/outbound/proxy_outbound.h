#pragma once

// What the protocol outbounds share: the entry's name and type, whether it
// carries UDP, the stream layers to its server, and the core's services.

#include <memory>
#include <optional>
#include <string>

#include "proxycore/outbound/outbound.h"
#include "proxycore/outbound/proxy_entry.h"
#include "proxycore/transport/dial_transport.h"

namespace pellora::proxycore::outbound {

class ProxyOutbound : public Outbound {
 public:
  ProxyOutbound(const ProxyEntry& entry, std::string_view type, bool udp, transport::TransportDialer dialer,
                OutboundDeps deps)
      : name_(entry.name), type_(type), udp_(udp), dialer_(std::move(dialer)), deps_(std::move(deps)) {}

  const std::string& name() const override { return name_; }
  std::string_view type() const override { return type_; }
  bool supports_udp() const override { return udp_; }

  asio::awaitable<std::unique_ptr<net::PacketConn>> DialUdp(error_code& ec) override;

 protected:
  // Opens the stream layers to the server.
  asio::awaitable<std::unique_ptr<net::Stream>> DialServer(error_code& ec) const {
    return dialer_.Dial(deps_.resolve_server, ec);
  }
  // Opens the stream layers to the server and writes a protocol's request
  // header to it; fails with invalid_argument, dialing nothing, when the
  // header could not be built.
  asio::awaitable<std::unique_ptr<net::Stream>> DialServerWith(const std::optional<std::string>& header,
                                                               error_code& ec) const;
  // The datagram relay of a protocol whose UDP is enabled; called by
  // DialUdp only when supports_udp().
  virtual asio::awaitable<std::unique_ptr<net::PacketConn>> OpenUdp(error_code& ec) = 0;

  const transport::TransportDialer& dialer() const { return dialer_; }
  const OutboundDeps& deps() const { return deps_; }

 private:
  std::string name_;
  std::string type_;
  bool udp_;
  transport::TransportDialer dialer_;
  OutboundDeps deps_;
};

}  // namespace pellora::proxycore::outbound
