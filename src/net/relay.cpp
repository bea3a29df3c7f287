#include "net/relay.h"

namespace pellora::net {

template asio::awaitable<void> Relay<asio::steady_timer>(Stream&, Stream&, RelayMeter&, RelayLimits);

}  // namespace pellora::net
