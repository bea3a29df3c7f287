#pragma once

// The stack's side of the packet seam in the tests: keeps every packet the
// device delivers.

#include <cstdint>
#include <span>
#include <vector>

#include "awg/packet_sink.h"

namespace pellora::awg {

struct RecordingSink final : PacketSink {
  void DeliverPacket(std::span<const uint8_t> packet) override { packets.emplace_back(packet.begin(), packet.end()); }
  std::vector<std::vector<uint8_t>> packets;
};

}  // namespace pellora::awg
