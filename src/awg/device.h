#pragma once

// The AmneziaWG device: WireGuard's protocol with AmneziaWG's obfuscation,
// between a user-space network stack and a UDP socket.
//
//   stack --SendPacket--> route by allowed IPs -> encrypt -> Bind::Send
//   Bind::Receive -> unframe -> handshake or decrypt -> PacketSink::DeliverPacket --> stack
//
// Thread model: one Asio executor that runs its handlers one at a time (an
// io_context on one thread) owns the device. Every member is called on it,
// the sink is called on it, and the bind is used on it; nothing inside
// locks. The stack is expected to live on the same thread, so a packet goes
// from the stack to the socket without a copy or a queue.
//
// Lifetime: Up starts a receive loop and a timer loop on the executor;
// Close (or the destructor) stops them. The loops keep the device's state
// alive until they have finished, so the device may be destroyed at once;
// the sink is not called after Close.

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "awg/bind.h"
#include "awg/device_options.h"
#include "awg/device_status.h"
#include "awg/packet_sink.h"
#include "base/error.h"

namespace pellora::awg {

class Tunnel;

class Device {
 public:
  // Takes the bind, which it opens at Up and closes at Close; the sink must
  // outlive every call that can reach it (all end at Close).
  Device(asio::any_io_executor executor, std::unique_ptr<Bind> bind, PacketSink& sink, DeviceOptions options = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Applies a UAPI "set" text (uapi.h). On any refusal nothing changes.
  Result<> IpcSet(std::string_view text);
  // Opens the socket and starts the loops; does not wait for a handshake.
  Result<> Up();
  // Stops the loops, closes the socket and wipes every session. Idempotent.
  void Close();

  // The outbound half of the stack seam: one IP packet, copied if it must
  // wait for a handshake. Dropped when the device is down or no peer's
  // allowed IPs hold the destination.
  void SendPacket(std::span<const uint8_t> packet);

  std::vector<PeerStatus> Peers() const;
  DeviceCounters Counters() const;

 private:
  std::shared_ptr<Tunnel> tunnel_;
};

}  // namespace pellora::awg
