#pragma once

// The parts of a running core that the inbound side and the controller
// share. Owned by app::Core. `executor` is the main thread's: the
// listeners, the controller, the DNS listener, the resolver and the rule
// providers run there; the controller's large answers are built on
// `answers`, so that they never hold the main thread up. Client
// connections run on the relay threads of `workers`; what they share with
// the main thread guards itself.

#include <boost/asio/any_io_executor.hpp>
#include <string>

#include "proxycore/config/config.h"
#include "proxycore/dns/fake_ip_pool.h"
#include "proxycore/dns/resolver.h"
#include "proxycore/policy/proxy_table.h"
#include "proxycore/route/router.h"
#include "proxycore/runtime/handshake_slots.h"
#include "proxycore/runtime/worker_pool.h"
#include "proxycore/stats/connection_table.h"

namespace pellora::proxycore::runtime {

struct Runtime {
  asio::any_io_executor executor;
  asio::any_io_executor answers;  // a thread of its own that builds the controller's large answers
  WorkerPool& workers;
  HandshakeSlots& handshakes;  // of the mixed-port clients
  const config::Config& config;
  policy::ProxyTable& proxies;
  const route::Router& router;
  stats::ConnectionTable& connections;
  dns::Resolver& resolver;
  dns::FakeIpPool* fake_ip;    // null unless "enhanced-mode" is fake-ip
  std::string extra_ca_file;   // trusted besides the system store
  std::string delay_test_url;  // used when a delay request names no url
};

}  // namespace pellora::proxycore::runtime
