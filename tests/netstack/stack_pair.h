#pragma once

// Two of our stacks wired back to back through an in-memory link, on one
// io_context that the test drives: "near" dials, "far" listens and serves.
//
//   near 10.0.0.1 fd00::1  <--PacketLink-->  far 10.0.0.2 fd00::2

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "net/ip_literal.h"
#include "netstack/dialer.h"
#include "netstack/packet_link.h"
#include "netstack/stack.h"

namespace pellora::testing {

inline asio::ip::address Ip(const char* text) { return *net::ParseIpLiteral(text); }

inline netstack::StackConfig NearConfig() {
  return {.addresses = {Ip("10.0.0.1"), Ip("fd00::1")}, .dns_servers = {Ip("10.0.0.2")}, .mtu = 1420};
}
inline netstack::StackConfig FarConfig() { return {.addresses = {Ip("10.0.0.2"), Ip("fd00::2")}, .mtu = 1420}; }

// Completes a test's coroutine: what it throws leaves the loop and fails
// the test.
inline void Rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

class StackPair {
 public:
  explicit StackPair(LinkFaults faults = {}, netstack::StackConfig near_config = NearConfig())
      : link(io.get_executor(), faults) {
    near = netstack::Stack::Create(io.get_executor(), std::move(near_config), link.OutputOf(0)).value();
    far = netstack::Stack::Create(io.get_executor(), FarConfig(), link.OutputOf(1)).value();
    link.Attach(0, near.get());
    link.Attach(1, far.get());
    dialer = std::make_unique<netstack::StackDialer>(*near);
  }

  // Runs `task` on the loop.
  void Spawn(std::function<asio::awaitable<void>()> task) { asio::co_spawn(io, std::move(task), Rethrow); }

  // Runs the loop until `done` holds; false when it does not within `limit`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    if (io.stopped()) io.restart();
    while (!done() && std::chrono::steady_clock::now() < give_up) io.run_one_for(std::chrono::milliseconds(10));
    return done();
  }

  // Lets the loop run for `time` (for things that must not happen).
  void Settle(std::chrono::milliseconds time) {
    if (io.stopped()) io.restart();
    io.run_for(time);
  }

  asio::io_context io;
  PacketLink link;
  std::unique_ptr<netstack::Stack> near, far;
  std::unique_ptr<netstack::StackDialer> dialer;
};

}  // namespace pellora::testing
