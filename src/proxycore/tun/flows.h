#pragma once

// The flows of the TUN adapter, served like clients of the mixed port: the
// rules, fake-ip names, the outbounds and the connection table apply. A
// flow that "dns-hijack" names is answered by the core's own DNS instead.
// Each runs until either side ends it: a TCP flow on a relay thread, a UDP
// flow on the adapter's thread.

#include "netstack/terminator.h"
#include "proxycore/runtime/runtime.h"
#include "proxycore/tun/dns_hijack.h"

namespace pellora::proxycore::tun {

asio::awaitable<void> ServeTcpFlow(runtime::Runtime& rt, const DnsHijack& hijack, std::unique_ptr<net::Stream> stream,
                                   asio::ip::tcp::endpoint source, asio::ip::tcp::endpoint destination);
asio::awaitable<void> ServeUdpFlow(runtime::Runtime& rt, const DnsHijack& hijack, netstack::UdpFlow flow);

// DNS queries of one flow, each answered by the core: datagrams, or
// messages with a two-byte length in front over TCP. The flow ends after
// kDnsIdle without a query.
inline constexpr auto kDnsIdle = std::chrono::seconds(10);
asio::awaitable<void> AnswerDnsDatagrams(runtime::Runtime& rt, net::DatagramConn& conn);
asio::awaitable<void> AnswerDnsStream(runtime::Runtime& rt, net::Stream& stream);

// What the router knows of a flow from `source` to `destination`.
route::Metadata FlowMetadata(std::string network, const asio::ip::address& source, uint16_t source_port,
                             const asio::ip::address& destination, uint16_t destination_port);

}  // namespace pellora::proxycore::tun
