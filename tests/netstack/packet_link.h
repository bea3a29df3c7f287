#pragma once

// An in-memory wire between two stacks on one executor, for tests: what
// one stack sends the other receives. Every packet is delivered from a
// handler of its own (a stack's output must not re-enter lwIP), so packets
// also keep their order unless the link is told to delay some. A lossy link
// drops packets at random, from a fixed seed so that a run can be replayed.

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <random>

#include "netstack/stack.h"

namespace pellora::testing {

struct LinkFaults {
  double loss = 0;   // share of packets dropped
  double delay = 0;  // share of packets held back a few milliseconds
};

class PacketLink {
 public:
  explicit PacketLink(asio::any_io_executor executor, LinkFaults faults = {});

  // The output function for the stack at `side` (0 or 1): its packets go to
  // the stack attached at the other side.
  netstack::PacketOutput OutputOf(int side);
  // The stack that receives at `side`; null detaches it (packets for it are
  // dropped from then on).
  void Attach(int side, netstack::Stack* stack) { stacks_[side] = stack; }

  std::size_t carried() const { return carried_; }
  // The longest packet either stack sent, and how many were IPv4 fragments.
  std::size_t largest() const { return largest_; }
  std::size_t fragments() const { return fragments_; }

 private:
  void Carry(int to, std::span<const uint8_t> packet);

  asio::any_io_executor executor_;
  LinkFaults faults_;
  std::mt19937 random_{20240601};
  std::array<netstack::Stack*, 2> stacks_{};
  std::size_t carried_ = 0;
  std::size_t largest_ = 0;
  std::size_t fragments_ = 0;
};

}  // namespace pellora::testing
