#include "net/ip_literal.h"
#include "proxycore/inbound/dispatch.h"
#include "proxycore/tun/flows.h"

namespace pellora::proxycore::tun {

route::Metadata FlowMetadata(std::string network, const asio::ip::address& source, uint16_t source_port,
                             const asio::ip::address& destination, uint16_t destination_port) {
  route::Metadata m;
  m.network = std::move(network);
  m.type = "Tun";
  m.source_ip = net::FormatIp(net::Unmapped(source));
  m.source_port = source_port;
  // The client's socket is connected to the destination itself: that is
  // the far side a PROCESS-NAME lookup finds it by.
  m.inbound_ip = net::FormatIp(net::Unmapped(destination));
  m.inbound_port = destination_port;
  m.destination_ip = m.inbound_ip;
  m.destination_port = destination_port;
  return m;
}

asio::awaitable<void> ServeTcpFlow(runtime::Runtime& rt, const DnsHijack& hijack, std::unique_ptr<net::Stream> stream,
                                   asio::ip::tcp::endpoint source, asio::ip::tcp::endpoint to) {
  if (hijack.Matches(true, to.address(), to.port())) {
    co_await AnswerDnsStream(rt, *stream);
    stream->Close();
    co_return;
  }
  route::Metadata m = FlowMetadata("tcp", source.address(), source.port(), to.address(), to.port());
  // The stack has completed the handshake already; a refusal or a failed
  // dial just closes the connection.
  inbound::ReplyFunction reply = [](inbound::Outcome outcome) -> asio::awaitable<bool> {
    co_return outcome == inbound::Outcome::kConnected;
  };
  co_await inbound::Dispatch(rt, std::move(stream), std::move(m), {}, std::move(reply));
}

}  // namespace pellora::proxycore::tun
