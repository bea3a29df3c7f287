#include "netstack/packet_link.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <vector>

namespace pellora::testing {

PacketLink::PacketLink(asio::any_io_executor executor, LinkFaults faults)
    : executor_(std::move(executor)), faults_(faults) {}

netstack::PacketOutput PacketLink::OutputOf(int side) {
  return [this, side](const netstack::OutgoingPacket& packet) { Carry(1 - side, packet.Whole()); };
}

void PacketLink::Carry(int to, std::span<const uint8_t> packet) {
  largest_ = std::max(largest_, packet.size());
  // IPv4: more fragments, or a fragment offset.
  if (packet.size() >= 20 && packet[0] >> 4 == 4 && ((packet[6] & 0x3f) != 0 || packet[7] != 0)) ++fragments_;
  std::uniform_real_distribution<double> chance(0, 1);
  if (chance(random_) < faults_.loss) return;
  auto deliver = [this, to, bytes = std::vector<uint8_t>(packet.begin(), packet.end())] {
    if (stacks_[to] == nullptr) return;
    ++carried_;
    stacks_[to]->Input(bytes);
  };
  if (chance(random_) >= faults_.delay) {
    asio::post(executor_, std::move(deliver));
    return;
  }
  auto timer = std::make_shared<asio::steady_timer>(executor_, std::chrono::milliseconds(2));
  timer->async_wait([timer, deliver = std::move(deliver)](error_code) { deliver(); });
}

}  // namespace pellora::testing
