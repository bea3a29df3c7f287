#pragma once

// The inbound half of the seam between the device and the user-space network
// stack: the device hands every decrypted IP packet to the sink. The outbound
// half is Device::SendPacket.

#include <cstdint>
#include <span>

namespace pellora::awg {

class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // One IPv4 or IPv6 packet whose source address lies in the allowed IPs of
  // the peer that sent it, trimmed to the length its header gives. Called on
  // the device's thread; the bytes are valid only during the call.
  virtual void DeliverPacket(std::span<const uint8_t> packet) = 0;
};

}  // namespace pellora::awg
