#include "proxycore/app/core.h"

#include <boost/asio/co_spawn.hpp>

#include "net/ip_literal.h"
#include "net/socket_mark.h"
#include "proxycore/api/server.h"
#include "proxycore/dns/dns_server.h"
#include "proxycore/inbound/mixed_listener.h"
#include "proxycore/log/log.h"
#include "proxycore/route/rule_provider.h"
#include "proxycore/runtime/dial_by_rules.h"
#include "proxycore/tun/flows.h"
#include "wire/url.h"

namespace pellora::proxycore::app {
namespace {

Result<std::vector<dns::Nameserver>> ParseNameservers(const std::vector<std::string>& entries) {
  std::vector<dns::Nameserver> out;
  for (const std::string& entry : entries) {
    auto ns = dns::ParseNameserver(entry);
    if (!ns) return Fail("unsupported nameserver: " + wire::RedactUserInfo(entry));
    out.push_back(std::move(*ns));
  }
  return out;
}

Result<asio::ip::address> ListenAddress(const std::string& host) {
  if (host.empty() || host == "*") return asio::ip::address(asio::ip::address_v4::loopback());
  if (auto address = net::ParseIpLiteral(host)) return *address;
  if (host == "localhost") return asio::ip::address(asio::ip::address_v4::loopback());
  return Fail("invalid listen address: " + host);
}

template <class Socket>
Result<> Open(Socket& socket, const typename Socket::endpoint_type& endpoint, std::string_view what) {
  error_code ec;
  socket.open(endpoint.protocol(), ec);
  if constexpr (std::is_same_v<Socket, asio::ip::tcp::acceptor>) {
    if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
  }
  if (!ec) socket.bind(endpoint, ec);
  if constexpr (std::is_same_v<Socket, asio::ip::tcp::acceptor>) {
    if (!ec) socket.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    return Fail("cannot listen for " + std::string(what) + " on " + endpoint.address().to_string() + ":" +
                std::to_string(endpoint.port()) + ": " + ec.message());
  }
  log::Info(std::string(what) + " listening at " + endpoint.address().to_string() + ":" +
            std::to_string(endpoint.port()));
  return {};
}

}  // namespace

Core::Core(asio::io_context& io, config::Config config, Environment env)
    : io_(io),
      config_(std::move(config)),
      env_(std::move(env)),
      handshakes_(inbound::kHandshakeSlots),
      mixed_(io),
      controller_(io),
      dns_(io),
      stop_timer_(io),
      workers_(0),
      answers_(1) {}

Result<std::unique_ptr<Core>> Core::Start(asio::io_context& io, config::Config config, Environment env) {
  std::unique_ptr<Core> core(new Core(io, std::move(config), std::move(env)));
  if (auto built = core->Build(); !built) return Fail(built.error());
  if (auto listening = core->Listen(); !listening) return Fail(listening.error());
  if (auto tun = core->OpenTun(); !tun) return Fail(tun.error());
  core->Spawn();
  return core;
}

Core::~Core() { workers_.Stop(); }

void Core::Stop(std::chrono::steady_clock::duration grace) {
  log::Info("stopping");
  error_code ignored;
  mixed_.close(ignored);
  controller_.close(ignored);
  dns_.close(ignored);
  if (tun_) tun_->Close();
  routes_.reset();
  connections_.CloseAll();
  stop_timer_.expires_after(grace);
  stop_timer_.async_wait([&io = io_](error_code) { io.stop(); });
}

Result<> Core::Build() {
  auto nameservers = ParseNameservers(config_.dns.nameserver);
  if (!nameservers) return Fail(nameservers.error());
  auto server_nameservers = ParseNameservers(config_.dns.proxy_server_nameserver);
  if (!server_nameservers) return Fail(server_nameservers.error());
  resolver_ =
      std::make_unique<dns::Resolver>(io_.get_executor(), std::move(*nameservers), std::move(*server_nameservers),
                                      config_.dns.ipv6 && config_.ipv6, env_.extra_ca_file);
  dns::Resolver* resolver = resolver_.get();
  outbound::OutboundDeps deps;
  deps.resolve_server = [resolver](std::string host, error_code& ec) {
    return resolver->ResolveServer(std::move(host), ec);
  };
  deps.trusted_ca_file = env_.extra_ca_file;
  auto table = policy::ProxyTable::Build(
      config_, deps, [resolver](std::string host, error_code& ec) { return resolver->Resolve(std::move(host), ec); });
  if (!table) return Fail(table.error());
  proxies_ = std::move(*table);

  auto rules = route::ParseRules(config_);
  if (!rules) return Fail(rules.error());
  for (const route::Rule& rule : *rules) {
    if (!proxies_->Has(rule.policy)) return Fail("unknown rule policy: " + rule.policy);
  }
  if (config_.mode == config::Mode::kGlobal && !proxies_->Has("PROXY")) return Fail("global mode needs PROXY");
  router_ = std::make_unique<route::Router>(
      std::move(*rules), config_.mode, config_.find_process_mode, rule_sets_,
      [resolver](std::string host, error_code& ec) { return resolver->Resolve(std::move(host), ec); });
  if (config_.dns.respect_rules) {
    resolver_->SetNameserverDial([this](net::Target t, error_code& ec) { return DialByRules(std::move(t), ec); });
  }
  if (config_.dns.enable && config_.dns.enhanced_mode == "fake-ip") {
    auto pool = dns::FakeIpPool::Make(config_.dns.fake_ip_range, config_.dns.fake_ip_filter);
    if (!pool) return Fail(pool.error());
    fake_ip_.emplace(std::move(*pool));
  }
  runtime_.reset(new runtime::Runtime{io_.get_executor(), answers_.Next(), workers_, handshakes_, config_, *proxies_,
                                      *router_, connections_, *resolver_, fake_ip_ ? &*fake_ip_ : nullptr,
                                      env_.extra_ca_file, env_.delay_test_url});
  return {};
}

asio::awaitable<std::unique_ptr<net::Stream>> Core::DialByRules(net::Target target, error_code& ec) {
  route::Metadata m;
  m.type = "Inner";
  route::SetDestination(m, target);
  runtime::RuledDial dial = co_await runtime::DialByRules(*runtime_, m);
  ec = dial.rejected ? asio::error::connection_refused : dial.error;
  co_return std::move(dial.remote);
}

Result<> Core::Listen() {
  // Without allow-lan the mixed port stays on loopback whatever
  // bind-address says; with it, "*" means every interface.
  std::string mixed_host = !config_.allow_lan            ? "127.0.0.1"
                           : config_.bind_address == "*" ? "0.0.0.0"
                                                         : config_.bind_address;
  auto mixed_address = ListenAddress(mixed_host);
  if (!mixed_address) return Fail(mixed_address.error());
  if (auto r = Open(mixed_, {*mixed_address, config_.mixed_port}, "mixed-port"); !r) return r;
  auto controller_address = ListenAddress(config_.controller_host);
  if (!controller_address) return Fail(controller_address.error());
  if (auto r = Open(controller_, {*controller_address, config_.controller_port}, "external-controller"); !r) {
    return r;
  }
  std::string host;
  uint16_t port = 0;
  if (config_.dns.enable && config::SplitHostPort(config_.dns.listen, host, port) && port != 0) {
    auto dns_address = ListenAddress(host);
    if (!dns_address) return Fail(dns_address.error());
    if (auto r = Open(dns_, {*dns_address, port}, "dns"); !r) return r;
  }
  return {};
}

Result<> Core::OpenTun() {
  if (!config_.tun.enable) return {};
  auto hijack = tun::DnsHijack::Parse(config_.tun.dns_hijack);
  if (!hijack) return Fail(hijack.error());
  hijack_ = std::move(*hijack);
  tun::AdapterOptions options{config_.tun.device, static_cast<int>(config_.tun.mtu),
                              *wire::ParseIpPrefix(config_.tun.inet4_address.front())};
  tun::FlowServers serve;
  serve.tcp = [this](std::unique_ptr<net::Stream> stream, asio::ip::tcp::endpoint source,
                     asio::ip::tcp::endpoint destination) {
    return tun::ServeTcpFlow(*runtime_, *hijack_, std::move(stream), source, destination);
  };
  serve.tcp_executor = [this] { return workers_.Next(); };
  serve.udp = [this](netstack::UdpFlow flow) { return tun::ServeUdpFlow(*runtime_, *hijack_, std::move(flow)); };
  auto adapter = tun::Adapter::Open(options, std::move(serve));
  if (!adapter) return Fail(adapter.error());
  tun_ = std::move(*adapter);
  if (auto routed = RouteIntoTun(); !routed) return Fail(routed.error());
  log::Info("Tun adapter listening at " + options.device + " " + config_.tun.inet4_address.front());
  return {};
}

// The core's own sockets carry the mark that keeps them out of the
// adapter; they are all opened later, by the tasks that Spawn starts.
Result<> Core::RouteIntoTun() {
  if (!config_.tun.auto_route) return {};
  net::SetOutboundMark(tun::kOwnMark);
  tun::RouteOptions options{.device = config_.tun.device, .strict = config_.tun.strict_route};
  for (const std::string& entry : config_.tun.route_exclude_address) {
    options.exclude.push_back(*wire::ParseIpPrefix(entry));
  }
  auto routes = tun::AutoRoute::Install(options);
  if (!routes) return Fail(routes.error());
  routes_ = std::move(*routes);
  return {};
}

void Core::Spawn() {
  auto ex = io_.get_executor();
  asio::co_spawn(ex, inbound::ServeMixed(*runtime_, mixed_), log::LogEscaped("mixed-port"));
  asio::co_spawn(ex, api::ServeController(*runtime_, controller_), log::LogEscaped("external-controller"));
  if (dns_.is_open()) {
    asio::co_spawn(ex, dns::ServeDns(dns_, fake_ip_ ? &*fake_ip_ : nullptr, *resolver_), log::LogEscaped("dns"));
  }
  fetch::DialFunction direct = fetch::DialThrough(*proxies_->Resolve("DIRECT")->outbound);
  for (const config::RuleProvider& provider : config_.rule_providers) {
    asio::co_spawn(ex, route::KeepRuleProvider(ex, provider, env_.home, rule_sets_, direct, env_.extra_ca_file),
                   log::LogEscaped("rule-provider " + provider.name));
  }
}

}  // namespace pellora::proxycore::app
