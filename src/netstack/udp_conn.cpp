#include "netstack/udp_conn.h"

#include <algorithm>

#include "lwip/netif.h"
#include "lwip/udp.h"
#include "netstack/lwip_address.h"
#include "netstack/lwip_error.h"
#include "netstack/stack.h"

namespace pellora::netstack {
namespace {

// The largest UDP payload in one IP datagram.
constexpr std::size_t kMaxPayload = 0xffff - 8;

}  // namespace

struct UdpConn::Callbacks {
  static void Received(void* arg, udp_pcb*, pbuf* datagram, const ip_addr_t*, u16_t) {
    auto* conn = static_cast<UdpConn*>(arg);
    if (conn->received_.size() >= kMaxQueued || conn->received_bytes_ + datagram->tot_len > kMaxQueuedBytes) {
      pbuf_free(datagram);
      return;
    }
    conn->received_.push_back(datagram);
    conn->received_bytes_ += datagram->tot_len;
    conn->readable_.Notify();
  }
};

std::unique_ptr<UdpConn> UdpConn::Open(Stack& stack, const asio::ip::udp::endpoint& to, error_code& ec) {
  ec = {};
  const auto source = stack.SourceFor(to.address());
  if (!source) {
    ec = asio::error::network_unreachable;
    return nullptr;
  }
  udp_pcb* pcb = udp_new_ip_type(to.address().is_v4() ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6);
  if (pcb == nullptr) {
    ec = asio::error::no_buffer_space;
    return nullptr;
  }
  std::unique_ptr<UdpConn> conn(new UdpConn(stack.core(), pcb));
  udp_bind_netif(pcb, stack.lwip_netif());
  const ip_addr_t local = ToLwip(*source);
  const ip_addr_t remote = ToLwip(to.address());
  err_t err = udp_bind(pcb, &local, 0);
  if (err == ERR_OK) err = udp_connect(pcb, &remote, to.port());
  ec = ToErrorCode(err);
  if (ec) return nullptr;
  return conn;
}

std::unique_ptr<UdpConn> UdpConn::Accept(Stack& stack, const asio::ip::udp::endpoint& local,
                                         const asio::ip::udp::endpoint& remote, pbuf* first, error_code& ec) {
  udp_pcb* pcb = udp_new_ip_type(local.address().is_v4() ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6);
  if (pcb == nullptr) {
    pbuf_free(first);
    ec = asio::error::no_buffer_space;
    return nullptr;
  }
  std::unique_ptr<UdpConn> conn(new UdpConn(stack.core(), pcb));
  ip_set_option(pcb, SOF_REUSEADDR);
  udp_bind_netif(pcb, stack.lwip_netif());
  const ip_addr_t local_address = ToLwip(local.address());
  const ip_addr_t remote_address = ToLwip(remote.address());
  err_t err = udp_bind(pcb, &local_address, local.port());
  if (err == ERR_OK) err = udp_connect(pcb, &remote_address, remote.port());
  ec = ToErrorCode(err);
  if (ec) {
    pbuf_free(first);
    return nullptr;
  }
  Callbacks::Received(conn.get(), pcb, first, &remote_address, remote.port());
  return conn;
}

UdpConn::UdpConn(std::shared_ptr<LwipCore> core, udp_pcb* pcb)
    : core_(std::move(core)), pcb_(pcb), readable_(core_->executor()) {
  udp_recv(pcb_, &Callbacks::Received, this);
}

UdpConn::~UdpConn() { Close(); }

asio::awaitable<void> UdpConn::Send(asio::const_buffer payload, error_code& ec) {
  ec = {};
  if (pcb_ == nullptr) {
    ec = asio::error::operation_aborted;
    co_return;
  }
  if (payload.size() > kMaxPayload) {
    ec = asio::error::message_size;
    co_return;
  }
  pbuf* datagram = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(payload.size()), PBUF_RAM);
  if (datagram == nullptr) {
    ec = asio::error::no_buffer_space;
    co_return;
  }
  pbuf_take(datagram, payload.data(), static_cast<u16_t>(payload.size()));
  // From the bound address, which a terminated flow's is not the stack's
  // own; no interface once the stack is gone.
  struct netif* netif = netif_get_by_index(pcb_->netif_idx);
  ec =
      netif == nullptr
          ? asio::error::network_unreachable
          : ToErrorCode(udp_sendto_if_src(pcb_, datagram, &pcb_->remote_ip, pcb_->remote_port, netif, &pcb_->local_ip));
  pbuf_free(datagram);
}

asio::awaitable<std::size_t> UdpConn::Receive(asio::mutable_buffer buffer, error_code& ec) {
  while (received_.empty() && pcb_ != nullptr) co_await readable_.Wait();
  ec = {};
  if (pcb_ == nullptr) {
    ec = asio::error::operation_aborted;
    co_return 0;
  }
  pbuf* datagram = received_.front();
  received_.pop_front();
  received_bytes_ -= datagram->tot_len;
  const auto n = static_cast<u16_t>(std::min<std::size_t>(buffer.size(), datagram->tot_len));
  pbuf_copy_partial(datagram, buffer.data(), n, 0);
  pbuf_free(datagram);
  co_return n;
}

void UdpConn::Close() {
  if (pcb_ == nullptr) return;
  udp_remove(pcb_);
  pcb_ = nullptr;
  for (pbuf* datagram : received_) pbuf_free(datagram);
  received_.clear();
  received_bytes_ = 0;
  readable_.Notify();
}

}  // namespace pellora::netstack
