#pragma once

// A running core: builds the resolver, outbounds, rules and listeners from
// the configuration and starts them on the given io_context, with client
// connections served on a pool of relay threads. Everything it starts runs
// until Stop, which ends it within a bound.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "proxycore/runtime/runtime.h"
#include "proxycore/runtime/worker_pool.h"
#include "proxycore/tun/adapter.h"
#include "proxycore/tun/auto_route.h"
#include "proxycore/tun/dns_hijack.h"

namespace pellora::proxycore::app {

struct Environment {
  std::filesystem::path home;  // rule-provider files live under it
  std::string extra_ca_file;   // trusted besides the system store
  std::string delay_test_url;
};

class Core {
 public:
  // Fails with a message naming what cannot be used (a key, a rule, a port
  // already taken).
  static Result<std::unique_ptr<Core>> Start(asio::io_context& io, config::Config config, Environment env);

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core();

  // Closes the listeners and every live connection at once, then stops the
  // io_context after `grace`, whatever is still running on it (rule
  // providers, controller sessions), so that its run returns within that
  // bound. Called on the io_context's thread.
  void Stop(std::chrono::steady_clock::duration grace);

 private:
  Core(asio::io_context& io, config::Config config, Environment env);
  Result<> Build();
  Result<> Listen();
  Result<> OpenTun();
  Result<> RouteIntoTun();
  void Spawn();
  asio::awaitable<std::unique_ptr<net::Stream>> DialByRules(net::Target target, error_code& ec);

  asio::io_context& io_;
  config::Config config_;
  Environment env_;
  route::RuleSets rule_sets_;
  std::unique_ptr<dns::Resolver> resolver_;
  std::unique_ptr<policy::ProxyTable> proxies_;
  std::unique_ptr<route::Router> router_;
  stats::ConnectionTable connections_;
  runtime::HandshakeSlots handshakes_;
  std::optional<dns::FakeIpPool> fake_ip_;
  std::unique_ptr<runtime::Runtime> runtime_;
  asio::ip::tcp::acceptor mixed_;
  asio::ip::tcp::acceptor controller_;
  asio::ip::udp::socket dns_;
  asio::steady_timer stop_timer_;
  std::optional<tun::DnsHijack> hijack_;
  // The system's routes into the adapter ("auto-route"); removed by Stop.
  std::unique_ptr<tun::AutoRoute> routes_;
  // Last, so that their threads stop before anything they use goes away.
  // The adapter's TCP flows run on the relay threads and their streams'
  // calls on the adapter's thread: ~Core stops the relay threads first,
  // then the adapter goes, and the relay threads' queued work last.
  runtime::WorkerPool workers_;
  runtime::WorkerPool answers_;  // one thread for the controller's large answers
  std::unique_ptr<tun::Adapter> tun_;
};

}  // namespace pellora::proxycore::app
