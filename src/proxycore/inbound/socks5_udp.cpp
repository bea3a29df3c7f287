// SOCKS5 UDP ASSOCIATE: one UDP socket per association, bound next to the
// control connection. Datagrams from the client are routed one by one; each
// outbound used gets one datagram relay (PacketConn), listed as one
// connection, whose answers go back to the client with the SOCKS5 header.
// The association ends with its control connection.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <map>

#include "net/capture.h"
#include "net/ip_literal.h"
#include "proxycore/inbound/dispatch.h"
#include "proxycore/inbound/mixed_listener.h"
#include "proxycore/log/log.h"
#include "wire/socks5.h"

namespace pellora::proxycore::inbound {
namespace {

constexpr std::size_t kDatagramLimit = 65535;

struct Flow {
  std::unique_ptr<net::PacketConn> conn;
  std::shared_ptr<stats::Connection> entry;
};

struct Association {
  Association(runtime::Runtime& runtime, asio::ip::udp::socket s) : rt(runtime), socket(std::move(s)) {}
  runtime::Runtime& rt;
  asio::ip::udp::socket socket;
  asio::ip::address client_ip;  // only datagrams from here are relayed
  std::optional<asio::ip::udp::endpoint> client;
  std::string process;                // the client's program, once a PROCESS-NAME rule found it
  std::map<std::string, Flow> flows;  // by outbound name
  bool closed = false;

  void Close() {
    if (closed) return;
    closed = true;
    error_code ignored;
    socket.close(ignored);
    for (auto& [name, flow] : flows) {
      flow.conn->Close();
      ForgetConnection(rt, flow.entry->id);
    }
  }
};

asio::awaitable<void> ReturnLoop(std::shared_ptr<Association> a, net::PacketConn* conn,
                                 std::shared_ptr<stats::Connection> entry) {
  std::string buffer(kDatagramLimit, '\0');
  while (!a->closed) {
    net::Target from;
    error_code ec;
    std::size_t n = co_await conn->ReceiveFrom(asio::buffer(buffer), from, ec);
    if (ec || a->closed) co_return;
    if (!a->client) continue;
    auto datagram = wire::BuildSocks5Datagram(from, std::string_view(buffer.data(), n));
    if (!datagram) {
      log::Debug("socks5 udp: dropped an answer whose source cannot be written");
      continue;
    }
    a->rt.connections.CountDownload(*entry, n);
    {
      error_code ignored;
      co_await a->socket.async_send_to(asio::buffer(*datagram), *a->client, net::Capture(ignored));
    }
  }
}

asio::awaitable<Flow*> FlowFor(std::shared_ptr<Association> a, const route::Metadata& m,
                               const route::Decision& decision, const policy::Resolved& resolved) {
  const std::string& name = resolved.outbound->name();
  if (auto it = a->flows.find(name); it != a->flows.end()) co_return &it->second;
  error_code ec;
  auto conn = co_await resolved.outbound->DialUdp(ec);
  if (ec || !conn || a->closed) {
    log::Warning(Describe(m) + " via " + name + " failed: " + ec.message());
    co_return nullptr;
  }
  auto entry = a->rt.connections.Add(a->socket.get_executor(), m, decision.rule, decision.payload, resolved.chains);
  entry->close = [weak = std::weak_ptr<Association>(a)] {
    if (auto strong = weak.lock()) strong->Close();
  };
  Flow& flow = a->flows[name] = Flow{std::move(conn), entry};
  asio::co_spawn(a->socket.get_executor(), ReturnLoop(a, flow.conn.get(), entry),
                 log::LogEscaped("socks5 udp return loop"));
  log::Info(Describe(m) + " match " + decision.rule + "(" + decision.payload + ") using " + name);
  co_return &flow;
}

asio::awaitable<void> ClientLoop(std::shared_ptr<Association> a) {
  std::string buffer(kDatagramLimit, '\0');
  while (!a->closed) {
    asio::ip::udp::endpoint sender;
    error_code ec;
    auto n = co_await a->socket.async_receive_from(asio::buffer(buffer), sender, net::Capture(ec));
    if (ec || a->closed) co_return;
    if (sender.address() != a->client_ip || (a->client && sender != *a->client)) continue;
    a->client = sender;
    auto datagram = wire::ParseSocks5Datagram(std::string_view(buffer.data(), n));
    if (!datagram) {
      log::Debug("socks5 udp: dropped a malformed datagram");
      continue;
    }
    route::Metadata m;
    m.network = "udp";
    m.type = "Socks5";
    m.source_ip = net::FormatIp(sender.address());
    m.source_port = sender.port();
    error_code local_error;
    asio::ip::udp::endpoint local = a->socket.local_endpoint(local_error);
    m.inbound_ip = net::FormatIp(local.address());
    m.inbound_port = local.port();
    route::SetDestination(m, datagram->address);
    RestoreFakeIpName(a->rt, m);
    m.process = a->process;
    route::Decision decision = co_await a->rt.router.Match(m);
    a->process = m.process;
    auto resolved = a->rt.proxies.Resolve(decision.policy);
    if (!resolved || resolved->outbound->name() == "REJECT") continue;
    Flow* flow = co_await FlowFor(a, m, decision, *resolved);
    if (flow == nullptr) continue;
    std::string_view payload = datagram->payload;
    a->rt.connections.CountUpload(*flow->entry, payload.size());
    error_code send_error;
    const net::Target to{route::DialHost(m), m.destination_port};
    co_await flow->conn->SendTo(asio::buffer(payload.data(), payload.size()), to, send_error);
  }
}

}  // namespace

asio::awaitable<void> ServeSocks5Udp(runtime::Runtime& rt, asio::ip::tcp::socket control) {
  error_code ec;
  auto local = control.local_endpoint(ec);
  auto remote = control.remote_endpoint(ec);
  asio::ip::udp::socket socket(control.get_executor());
  if (!ec) socket.open(local.address().is_v4() ? asio::ip::udp::v4() : asio::ip::udp::v6(), ec);
  if (!ec) socket.bind({local.address(), 0}, ec);
  wire::Socks5Reply code = ec ? wire::Socks5Reply::kGeneralFailure : wire::Socks5Reply::kSucceeded;
  net::Target bound{net::FormatIp(local.address()), ec ? uint16_t{0} : socket.local_endpoint(ec).port()};
  std::string reply = wire::BuildSocks5Reply(code, bound);
  error_code werr;
  co_await asio::async_write(control, asio::buffer(reply), net::Capture(werr));
  if (werr || code != wire::Socks5Reply::kSucceeded) co_return;
  auto association = std::make_shared<Association>(rt, std::move(socket));
  association->client_ip = remote.address();
  asio::co_spawn(control.get_executor(), ClientLoop(association), log::LogEscaped("socks5 udp client loop"));
  char sink[512];
  while (true) {
    error_code rerr;
    co_await control.async_read_some(asio::buffer(sink), net::Capture(rerr));
    if (rerr) break;
  }
  association->Close();
}

}  // namespace pellora::proxycore::inbound
