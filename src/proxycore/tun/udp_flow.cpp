// A UDP flow from the adapter: routed once, by its first datagram, to one
// outbound's datagram relay, listed as one connection. Datagrams from the
// client go to the flow's destination; whatever the relay receives goes
// back to the client, from that destination. The flow ends after kUdpIdle
// without a datagram from the client.

#include <boost/asio/co_spawn.hpp>

#include "net/deadline.h"
#include "proxycore/inbound/dispatch.h"
#include "proxycore/log/log.h"
#include "proxycore/tun/flows.h"

namespace pellora::proxycore::tun {
namespace {

constexpr auto kUdpIdle = std::chrono::seconds(60);
constexpr std::size_t kDatagramLimit = 65535;

struct Ends {
  std::unique_ptr<net::DatagramConn> client;
  std::unique_ptr<net::PacketConn> remote;
  void Close() {
    client->Close();
    remote->Close();
  }
};

asio::awaitable<void> ReturnLoop(std::shared_ptr<Ends> ends, runtime::Runtime& rt,
                                 std::shared_ptr<stats::Connection> entry) {
  std::string buffer(kDatagramLimit, '\0');
  while (true) {
    net::Target from;
    error_code ec;
    const std::size_t n = co_await ends->remote->ReceiveFrom(asio::buffer(buffer), from, ec);
    if (ec) co_return;
    rt.connections.CountDownload(*entry, n);
    co_await ends->client->Send(asio::buffer(buffer.data(), n), ec);
    if (ec == asio::error::operation_aborted) co_return;
  }
}

asio::awaitable<void> Forward(Ends& ends, runtime::Runtime& rt, stats::Connection& entry, const net::Target& to) {
  auto executor = co_await asio::this_coro::executor;
  std::string buffer(kDatagramLimit, '\0');
  while (true) {
    error_code ec;
    std::size_t n = 0;
    {
      net::Deadline idle(executor, kUdpIdle, [&ends] { ends.client->Close(); });
      n = co_await ends.client->Receive(asio::buffer(buffer), ec);
    }
    if (ec) co_return;
    rt.connections.CountUpload(entry, n);
    co_await ends.remote->SendTo(asio::buffer(buffer.data(), n), to, ec);
  }
}

}  // namespace

asio::awaitable<void> ServeUdpFlow(runtime::Runtime& rt, const DnsHijack& hijack, netstack::UdpFlow flow) {
  const auto& to = flow.destination;
  if (hijack.Matches(false, to.address(), to.port())) {
    co_await AnswerDnsDatagrams(rt, *flow.conn);
    flow.conn->Close();
    co_return;
  }
  route::Metadata m = FlowMetadata("udp", flow.source.address(), flow.source.port(), to.address(), to.port());
  inbound::RestoreFakeIpName(rt, m);
  const route::Decision decision = co_await rt.router.Match(m);
  auto resolved = rt.proxies.Resolve(decision.policy);
  if (!resolved || resolved->outbound->name() == "REJECT") {
    log::Info(inbound::Describe(m) + " rejected by " + decision.rule + "(" + decision.payload + ")");
    co_return;
  }
  error_code ec;
  auto remote = co_await resolved->outbound->DialUdp(ec);
  if (ec || !remote) {
    log::Warning(inbound::Describe(m) + " via " + resolved->outbound->name() + " failed: " + ec.message());
    co_return;
  }
  log::Info(inbound::Describe(m) + " match " + decision.rule + "(" + decision.payload + ") using " +
            resolved->outbound->name());
  auto ends = std::make_shared<Ends>(Ends{std::move(flow.conn), std::move(remote)});
  auto executor = co_await asio::this_coro::executor;
  auto entry = rt.connections.Add(executor, m, decision.rule, decision.payload, resolved->chains);
  entry->close = [ends] { ends->Close(); };
  asio::co_spawn(executor, ReturnLoop(ends, rt, entry), log::LogEscaped("tun udp return loop"));
  const net::Target target{route::DialHost(m), m.destination_port};
  co_await Forward(*ends, rt, *entry, target);
  entry->close = nullptr;
  ends->Close();
  inbound::ForgetConnection(rt, entry->id);
}

}  // namespace pellora::proxycore::tun
