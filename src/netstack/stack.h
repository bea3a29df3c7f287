#pragma once

// A user-space TCP/IP stack (lwIP) behind a packet device: one network
// interface with our own addresses, whose IP packets come from and go to
// the device.
//
//   device --Input(packet)--> Stack (lwIP) --output(packet)--> device
//
// The seam is these two calls, both on the stack's executor:
// - Input: the device hands over one IP packet (IPv4 or IPv6, no link
//   header). The stack copies it before returning; the device keeps its
//   buffer (InputRoom saves the copy). A packet that is malformed, too long
//   or not for this stack is dropped without a word.
// - output: the stack hands one IP packet to the device, synchronously,
//   from inside lwIP (OutgoingPacket). The bytes are valid only during the
//   call: the device copies (or encrypts) what it keeps, and may change the
//   headers in place (a checksum it fills in) as it sends them; a device
//   that writes them later holds the packet instead (Hold). A packet is in
//   one piece, or in two when a write lent its bytes (TcpStream::
//   WriteOwned): the headers, then the bytes. The output function must not
//   call back into lwIP, that is into any stack or connection of the
//   process (no Input, no dial, no write, no Close): a device that loops
//   packets back delivers them later, from its own handler.
//
// Connections through the stack come from StackDialer (dialer.h). A stack
// may also terminate what arrives (Terminate, terminator.h): then every
// packet from the device is for the stack, whatever its destination, and
// each new flow goes to the caller; dialling works as before.
//
// Thread model: lwIP's state is global, so all stacks of a process run on
// one executor (LwipCore). Create, Input, the destructor and every use of a
// connection happen on that executor's thread (or while no thread runs
// it); nothing here may be called from another thread but SpareRoom.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/asio.h"
#include "net/buffer_pool.h"
#include "netstack/lwip_core.h"
#include "netstack/terminator.h"

struct netif;
struct pbuf;

namespace pellora::netstack {

inline constexpr const char* kInvalidAddresses = "invalid netstack addresses";
inline constexpr const char* kInvalidMtu = "invalid netstack mtu";
inline constexpr const char* kStackBusy = "netstack busy on another executor";
inline constexpr const char* kTerminateFailed = "netstack cannot terminate flows";

struct StackConfig {
  // The interface's own addresses: at most one IPv4 and three IPv6, at
  // least one in all. Connections leave from the first of their family.
  std::vector<asio::ip::address> addresses;
  // Servers asked, in order, to resolve names for dialling.
  std::vector<asio::ip::address> dns_servers;
  // Largest IP packet in either direction, 576..65535. TCP segments are
  // sized to fit; larger UDP datagrams leave fragmented.
  int mtu = 1420;
  // How long one DNS server has to answer before the next is asked.
  std::chrono::milliseconds dns_attempt_timeout{2000};
  // The device deals with checksums itself, as a kernel TUN device with
  // checksum offload does: the stack leaves TCP's out of what it sends (the
  // device completes them) and checks no TCP or UDP checksum of what it
  // receives (the device's may be partial).
  bool device_checksums = false;
  // The device hands packets over in bursts and calls AcknowledgeReceived
  // after each: each connection then acknowledges what it received once a
  // burst, not every second segment. To a kernel TUN device, every
  // acknowledgement is a write into the device and a pass through the
  // kernel's TCP. lwIP's state is global, so this holds for all
  // connections of the process while such a stack lives.
  bool acknowledge_per_burst = false;
};

// One outgoing IP packet, during the output function's call.
class OutgoingPacket {
 public:
  // A packet in one piece of the caller's.
  explicit OutgoingPacket(std::span<uint8_t> whole) : first_(whole), size_(whole.size()) {}

  // The first piece: every header, and the payload unless it was lent.
  std::span<uint8_t> first() const { return first_; }
  std::size_t size() const { return size_; }
  // The packet in one piece: the first, or the pieces joined (copied)
  // into the stack's own buffer, which holds them until the next packet.
  std::span<uint8_t> Whole() const;

 private:
  friend class Stack;
  OutgoingPacket(struct pbuf* chain, std::vector<uint8_t>& joined);

  struct pbuf* chain_ = nullptr;
  std::vector<uint8_t>* joined_ = nullptr;
  std::span<uint8_t> first_;
  std::size_t size_;
};

// Takes one outgoing IP packet; see the header comment for its contract.
using PacketOutput = std::function<void(const OutgoingPacket& packet)>;

class Stack {
 public:
  static Result<std::unique_ptr<Stack>> Create(const asio::any_io_executor& executor, StackConfig config,
                                               PacketOutput output);
  // Removes the interface: connections still open through it are aborted
  // (their next operation fails; the peers get resets, so the output
  // function is called until the destructor returns) and no packet is sent
  // any more.
  ~Stack();
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  void Input(std::span<const uint8_t> packet);
  // Input without its copy, for a device that reads into the stack's own
  // memory: InputRoom returns room for a packet of the largest size behind
  // `headroom` bytes for the device's header (the same headroom each
  // time); InputFilled then takes the `length` bytes after the headroom as
  // one packet. The room stays until a packet takes it.
  std::span<uint8_t> InputRoom(std::size_t headroom);
  void InputFilled(std::size_t length);
  // The same for a device read on another thread: SpareRoom hands out such
  // a room on any thread, for the device to fill there; InputFilled then
  // takes the `length` bytes after `headroom` in `room` as one packet.
  std::string SpareRoom(std::size_t headroom) const;
  void InputFilled(std::string room, std::size_t headroom, std::size_t length);
  // After a burst of input: sends the acknowledgements it held back
  // (StackConfig::acknowledge_per_burst).
  void AcknowledgeReceived() { core_->AcknowledgeReceived(); }

  // In the output function only: keeps the packet it was handed, whose
  // bytes then stay valid and unchanged until Release (lwIP resends no
  // segment that is held). Release runs on the stack's executor, or while
  // no thread runs it; Pieces may read the held packet on any thread until
  // then.
  struct pbuf* Hold();
  static void Release(struct pbuf* held);
  // Appends the pieces of the pbuf chain `chain` (a held packet, received
  // bytes) in order to `pieces`, the empty ones left out.
  static void Pieces(const struct pbuf* chain, std::vector<std::span<const uint8_t>>& pieces);

  // From now on, takes every flow that arrives and hands it to `handlers`
  // (terminator.h). Fails when already terminating or out of memory.
  Result<> Terminate(FlowHandlers handlers);

  const StackConfig& config() const { return config_; }
  // The address connections to `destination` leave from: the first of the
  // same family; nullopt when the stack has none.
  std::optional<asio::ip::address> SourceFor(const asio::ip::address& destination) const;

  // For the connections of this package: the interface their lwIP
  // connections are bound to, and the owner of lwIP.
  struct netif* lwip_netif() const {
    return netif_.get();
  }
  const std::shared_ptr<LwipCore>& core() const { return core_; }
  const asio::any_io_executor& executor() const { return core_->executor(); }

 private:
  Stack(std::shared_ptr<LwipCore> core, StackConfig config, PacketOutput output);
  static signed char InitNetif(struct netif* netif);
  static signed char Output(struct netif* netif, struct pbuf* packet);
  // Hands `packet` to lwIP, which takes it.
  void Deliver(struct pbuf* packet);

  std::shared_ptr<LwipCore> core_;
  StackConfig config_;
  PacketOutput output_;
  std::unique_ptr<struct netif> netif_;
  std::vector<uint8_t> joined_;             // an outgoing packet in several pieces, joined
  struct pbuf* sending_ = nullptr;          // the packet in the output function
  std::shared_ptr<net::BufferPool> rooms_;  // rooms lwIP let go, for the next ones
  std::string room_;                        // the room InputRoom handed out
  std::size_t room_headroom_ = 0;
  std::unique_ptr<Terminator> terminator_;
};

}  // namespace pellora::netstack
