#include "proxycore/runtime/dial_by_rules.h"

namespace pellora::proxycore::runtime {

asio::awaitable<RuledDial> DialByRules(const Runtime& rt, route::Metadata& m) {
  RuledDial dial;
  dial.decision = co_await rt.router.Match(m);
  auto resolved = rt.proxies.Resolve(dial.decision.policy);
  if (!resolved || resolved->outbound->name() == "REJECT") {
    dial.rejected = true;
    co_return dial;
  }
  dial.chains = std::move(resolved->chains);
  // Named, not a temporary: g++ 12 destroys temporaries of a co_await
  // expression twice.
  const net::Target target{route::DialHost(m), m.destination_port};
  dial.remote = co_await resolved->outbound->DialTcp(target, dial.error);
  if (dial.error) dial.remote.reset();
  if (!dial.error && !dial.remote) dial.error = asio::error::connection_refused;
  co_return dial;
}

}  // namespace pellora::proxycore::runtime
