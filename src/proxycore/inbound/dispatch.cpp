#include "proxycore/inbound/dispatch.h"

#include "net/ip_literal.h"
#include "net/relay.h"
#include "proxycore/log/log.h"
#include "proxycore/runtime/dial_by_rules.h"
#include "proxycore/runtime/memory_release.h"

namespace pellora::proxycore::inbound {

std::string Describe(const route::Metadata& m) {
  return m.network + " " + m.source_ip + ":" + std::to_string(m.source_port) + " --> " + route::DialHost(m) + ":" +
         std::to_string(m.destination_port);
}

route::Metadata ClientMetadata(asio::ip::tcp::socket& client, std::string type, const net::Target& target) {
  route::Metadata m;
  m.type = std::move(type);
  error_code ec;
  auto remote = client.remote_endpoint(ec);
  auto local = client.local_endpoint(ec);
  m.source_ip = net::FormatIp(net::Unmapped(remote.address()));
  m.source_port = remote.port();
  m.inbound_ip = net::FormatIp(net::Unmapped(local.address()));
  m.inbound_port = local.port();
  route::SetDestination(m, target);
  return m;
}

void RestoreFakeIpName(const runtime::Runtime& rt, route::Metadata& m) {
  if (rt.fake_ip == nullptr || m.destination_ip.empty() || !rt.fake_ip->InRange(m.destination_ip)) return;
  if (auto name = rt.fake_ip->NameOf(m.destination_ip)) {
    m.host = *name;
    m.destination_ip.clear();
  }
}

asio::awaitable<Routed> DialRouted(runtime::Runtime& rt, route::Metadata m) {
  RestoreFakeIpName(rt, m);
  runtime::RuledDial dial = co_await runtime::DialByRules(rt, m);
  const route::Decision& decision = dial.decision;
  std::string match = decision.rule + "(" + decision.payload + ")";
  Routed routed;
  if (dial.rejected) {
    log::Info(Describe(m) + " rejected by " + match);
    routed.outcome = Outcome::kRejected;
    co_return routed;
  }
  if (!dial.remote) {
    log::Warning(Describe(m) + " via " + dial.chains.front() + " failed: " + dial.error.message());
    co_return routed;
  }
  log::Info(Describe(m) + " match " + match + " using " + dial.chains.front());
  routed.outcome = Outcome::kConnected;
  routed.remote = std::move(dial.remote);
  auto executor = co_await asio::this_coro::executor;
  routed.connection = rt.connections.Add(executor, m, decision.rule, decision.payload, std::move(dial.chains));
  co_return routed;
}

void ForgetConnection(runtime::Runtime& rt, const std::string& id) {
  if (rt.connections.Remove(id)) runtime::ReleaseFreeMemory();
}

asio::awaitable<void> Dispatch(runtime::Runtime& rt, std::unique_ptr<net::Stream> client, route::Metadata m,
                               std::string upstream_first, ReplyFunction reply) {
  Routed routed = co_await DialRouted(rt, std::move(m));
  bool ok = co_await reply(routed.outcome);
  if (!routed.remote) co_return;
  auto& connection = routed.connection;
  std::unique_ptr<net::Stream>& remote = routed.remote;
  error_code ec;
  if (ok && !upstream_first.empty()) {
    rt.connections.CountUpload(*connection, upstream_first.size());
    co_await remote->WriteAll(asio::buffer(upstream_first), ec);
  }
  if (ok && !ec) {
    stats::ConnectionMeter meter(*connection, rt.connections);
    connection->close = [&client = *client, &remote = *remote] {
      client.Close();
      remote.Close();
    };
    co_await net::Relay(*client, *remote, meter);
    connection->close = nullptr;
  }
  ForgetConnection(rt, connection->id);
  remote->Close();
  client->Close();
}

}  // namespace pellora::proxycore::inbound
