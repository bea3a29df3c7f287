// Fetches through an outbound: the DialFunction that opens the fetcher's
// connection with that outbound's TCP dial.

#include "proxycore/fetch/http_fetch.h"

namespace pellora::proxycore::fetch {
namespace {

// The target is a parameter of this coroutine, so it lives in its frame
// while the outbound dials.
asio::awaitable<std::unique_ptr<net::Stream>> Dial(outbound::Outbound* outbound, net::Target target, error_code& ec) {
  co_return co_await outbound->DialTcp(target, ec);
}

}  // namespace

DialFunction DialThrough(outbound::Outbound& outbound) {
  return [o = &outbound](net::Target target, error_code& ec) { return Dial(o, std::move(target), ec); };
}

}  // namespace pellora::proxycore::fetch
