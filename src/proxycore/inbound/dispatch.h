#pragma once

// What happens to a TCP connection once its inbound protocol has named the
// destination: fake-ip addresses turned back into names, the rules, the
// outbound's dial, the inbound's reply, the connection table and the relay.

#include <functional>
#include <memory>

#include "net/tcp_stream.h"
#include "proxycore/runtime/runtime.h"

namespace pellora::proxycore::inbound {

enum class Outcome { kConnected, kRejected, kFailed };

// Writes the inbound protocol's answer to the client; false when that
// failed (the connection is then dropped).
using ReplyFunction = std::function<asio::awaitable<bool>(Outcome)>;

// Metadata of a client connection to `target`, as the inbound `type` saw it.
route::Metadata ClientMetadata(asio::ip::tcp::socket& client, std::string type, const net::Target& target);

// Replaces a fake-ip destination by the name it stands for.
void RestoreFakeIpName(const runtime::Runtime& rt, route::Metadata& m);

// A destination reached through the rules: the stream (null when rejected
// or the dial failed) and the connection table entry to count it into.
struct Routed {
  Outcome outcome = Outcome::kFailed;
  std::unique_ptr<net::Stream> remote;
  std::shared_ptr<stats::Connection> connection;
};

// Matches `m` against the rules and dials the chosen outbound; registers
// the connection in the table when connected (the caller forgets it with
// ForgetConnection).
asio::awaitable<Routed> DialRouted(runtime::Runtime& rt, route::Metadata m);

// Takes an ended connection out of the table; once a burst of connections
// has ended that way, hands the memory they freed back to the system.
void ForgetConnection(runtime::Runtime& rt, const std::string& id);

// `upstream_first`: bytes to send to the destination before relaying (an
// HTTP request head, bytes the client sent ahead of the reply).
asio::awaitable<void> Dispatch(runtime::Runtime& rt, std::unique_ptr<net::Stream> client, route::Metadata m,
                               std::string upstream_first, ReplyFunction reply);

// "src --> host:port" for log lines.
std::string Describe(const route::Metadata& m);

}  // namespace pellora::proxycore::inbound
