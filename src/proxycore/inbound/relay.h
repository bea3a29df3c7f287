#pragma once

// Copies bytes both ways between the client and the outbound stream until
// both directions have ended, counting them into the connection and the
// totals. An orderly end of one direction is passed on as a half-close; an
// error on either side, the connection's close (controller) or 30 minutes
// without traffic closes both.

#include "proxycore/stats/connection_table.h"
#include "proxycore/stream.h"

namespace pellora::proxycore::inbound {

// Runs on the thread that serves the connection.
asio::awaitable<void> Relay(Stream& client, Stream& remote, stats::Connection& c, stats::ConnectionTable& table);

}  // namespace pellora::proxycore::inbound
