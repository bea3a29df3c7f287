#include "netstack/stack.h"

#include <cstring>
#include <utility>

#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "netstack/lwip_address.h"
#include "netstack/lwip_port/lent_bytes.h"

namespace pellora::netstack {
namespace {

constexpr int kMinMtu = 576;
constexpr int kMaxMtu = 0xffff;
// Rooms for packets kept for reuse once lwIP let them go: a read into
// fresh memory makes the kernel fault its pages in. Enough for the full
// receive windows of four connections: with fewer, an upload on several of
// them gives rooms back and takes fresh ones all the time.
constexpr std::size_t kSpareRooms = 4 * TCP_WND / kMaxMtu;
// Packets from this size on are lent to lwIP in their room; a shorter one
// is copied, so that a few bytes do not hold a whole room.
constexpr std::size_t kLentFrom = kMaxMtu / 2;

bool ValidAddresses(const std::vector<asio::ip::address>& addresses) {
  std::size_t v4 = 0, v6 = 0;
  for (const auto& address : addresses) {
    if (address.is_unspecified() || address.is_multicast()) return false;
    ++(address.is_v4() ? v4 : v6);
  }
  return v4 + v6 > 0 && v4 <= 1 && v6 <= LWIP_IPV6_NUM_ADDRESSES;
}

}  // namespace

Result<std::unique_ptr<Stack>> Stack::Create(const asio::any_io_executor& executor, StackConfig config,
                                             PacketOutput output) {
  if (!ValidAddresses(config.addresses)) return Fail(kInvalidAddresses);
  if (config.mtu < kMinMtu || config.mtu > kMaxMtu) return Fail(kInvalidMtu);
  auto core = LwipCore::Acquire(executor);
  if (!core) return Fail(kStackBusy);
  return std::unique_ptr<Stack>(new Stack(std::move(core), std::move(config), std::move(output)));
}

Stack::Stack(std::shared_ptr<LwipCore> core, StackConfig config, PacketOutput output)
    : core_(std::move(core)),
      config_(std::move(config)),
      output_(std::move(output)),
      netif_(std::make_unique<struct netif>()),
      rooms_(std::make_shared<net::BufferPool>(kSpareRooms, kMaxMtu)) {
  netif_add_noaddr(netif_.get(), this, &Stack::InitNetif, ip_input);
  if (config_.device_checksums) {
    NETIF_SET_CHECKSUM_CTRL(
        netif_.get(),
        NETIF_CHECKSUM_ENABLE_ALL & ~(NETIF_CHECKSUM_GEN_TCP | NETIF_CHECKSUM_CHECK_TCP | NETIF_CHECKSUM_CHECK_UDP));
  }
  s8_t slot = 0;
  for (const auto& address : config_.addresses) {
    const ip_addr_t lwip_address = ToLwip(address);
    if (address.is_v4()) {
      ip4_addr_t mask;
      ip4_addr_set_u32(&mask, PP_HTONL(0xffffffffUL));
      netif_set_addr(netif_.get(), ip_2_ip4(&lwip_address), &mask, IP4_ADDR_ANY4);
    } else {
      netif_ip6_addr_set(netif_.get(), slot, ip_2_ip6(&lwip_address));
      netif_ip6_addr_set_state(netif_.get(), slot++, IP6_ADDR_PREFERRED);
    }
  }
  netif_set_link_up(netif_.get());
  netif_set_up(netif_.get());
  if (config_.acknowledge_per_burst) core_->HoldAcks(true);
  core_->Touch();
}

Stack::~Stack() {
  if (config_.acknowledge_per_burst) core_->HoldAcks(false);
  terminator_.reset();
  // Removing the interface aborts the connections from its addresses, but
  // neither those in TIME_WAIT, which would hold their ports for minutes,
  // nor the terminated ones, whose addresses are not the interface's.
  const u8_t index = netif_get_index(netif_.get());
  for (tcp_pcb* list : {tcp_active_pcbs, tcp_tw_pcbs}) {
    for (tcp_pcb* pcb = list; pcb != nullptr;) {
      tcp_pcb* next = pcb->next;
      if (pcb->netif_idx == index) tcp_abort(pcb);
      pcb = next;
    }
  }
  netif_remove(netif_.get());
}

Result<> Stack::Terminate(FlowHandlers handlers) {
  if (terminator_) return Fail(kTerminateFailed);
  terminator_ = Terminator::Start(*this, std::move(handlers));
  if (!terminator_) return Fail(kTerminateFailed);
  netif_->flags |= NETIF_FLAG_ANY_DESTINATION;
  return {};
}

err_t Stack::InitNetif(struct netif* netif) {
  auto* stack = static_cast<Stack*>(netif->state);
  netif->name[0] = 'p';
  netif->name[1] = 'n';
  netif->mtu = static_cast<u16_t>(stack->config_.mtu);
  // A point-to-point link: no broadcast, no link-layer addresses.
  netif->flags = 0;
  netif->output = [](struct netif* netif, struct pbuf* packet, const ip4_addr_t*) { return Output(netif, packet); };
  netif->output_ip6 = [](struct netif* netif, struct pbuf* packet, const ip6_addr_t*) { return Output(netif, packet); };
  return ERR_OK;
}

err_t Stack::Output(struct netif* netif, struct pbuf* packet) {
  auto* stack = static_cast<Stack*>(netif->state);
  stack->sending_ = packet;
  stack->output_(OutgoingPacket(packet, stack->joined_));
  stack->sending_ = nullptr;
  return ERR_OK;
}

struct pbuf* Stack::Hold() {
  if (sending_ != nullptr) pbuf_ref(sending_);
  return sending_;
}

void Stack::Release(struct pbuf* held) { pbuf_free(held); }

void Stack::Pieces(const struct pbuf* chain, std::vector<std::span<const uint8_t>>& pieces) {
  for (const struct pbuf* piece = chain; piece != nullptr; piece = piece->next) {
    if (piece->len > 0) pieces.emplace_back(static_cast<const uint8_t*>(piece->payload), piece->len);
  }
}

OutgoingPacket::OutgoingPacket(struct pbuf* chain, std::vector<uint8_t>& joined)
    : chain_(chain),
      joined_(&joined),
      first_(static_cast<uint8_t*>(chain->payload), chain->len),
      size_(chain->tot_len) {}

std::span<uint8_t> OutgoingPacket::Whole() const {
  if (first_.size() == size_) return first_;
  joined_->resize(size_);
  pbuf_copy_partial(chain_, joined_->data(), static_cast<u16_t>(size_), 0);
  return *joined_;
}

void Stack::Input(std::span<const uint8_t> packet) {
  if (packet.empty() || packet.size() > kMaxMtu) return;
  struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
  if (p == nullptr) return;
  std::memcpy(p->payload, packet.data(), packet.size());
  Deliver(p);
}

std::string Stack::SpareRoom(std::size_t headroom) const {
  std::string room = rooms_->Take();
  // The device writes the room before anything reads it: not cleared.
  room.resize_and_overwrite(headroom + kMaxMtu, [](char*, std::size_t n) { return n; });
  return room;
}

std::span<uint8_t> Stack::InputRoom(std::size_t headroom) {
  const std::size_t size = headroom + kMaxMtu;
  if (room_.size() < size) room_ = SpareRoom(headroom);
  room_headroom_ = headroom;
  return {reinterpret_cast<uint8_t*>(room_.data()), size};
}

void Stack::InputFilled(std::size_t length) {
  if (room_.empty() || length == 0 || length > kMaxMtu) return;
  if (length < kLentFrom) {  // the room is kept for the next packet
    Input({reinterpret_cast<const uint8_t*>(room_.data()) + room_headroom_, length});
    return;
  }
  InputFilled(std::exchange(room_, {}), room_headroom_, length);
}

void Stack::InputFilled(std::string room, std::size_t headroom, std::size_t length) {
  if (length == 0 || headroom + length > room.size() || length > kMaxMtu) return;
  if (length < kLentFrom) {
    Input({reinterpret_cast<const uint8_t*>(room.data()) + headroom, length});
    rooms_->Give(std::move(room));
    return;
  }
  // lwIP references the room, which goes back among the spares once it
  // lets the packet go.
  std::shared_ptr<std::string> kept = net::Pooled(rooms_, std::move(room));
  struct pbuf* p = LentPbuf(kept->data() + headroom, static_cast<u16_t>(length), kept);
  if (p != nullptr) Deliver(p);
}

void Stack::Deliver(struct pbuf* packet) {
  // lwIP frees the packet it takes, also when it drops it.
  if (netif_->input(packet, netif_.get()) != ERR_OK) pbuf_free(packet);
  core_->Touch();
}

std::optional<asio::ip::address> Stack::SourceFor(const asio::ip::address& destination) const {
  for (const auto& address : config_.addresses) {
    if (address.is_v4() == destination.is_v4()) return address;
  }
  return std::nullopt;
}

}  // namespace pellora::netstack
