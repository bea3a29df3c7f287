#include "netstack/udp_service.h"

#include <stdexcept>

#include "lwip/udp.h"
#include "netstack/lwip_address.h"

namespace pellora::testing {

struct UdpService::Callbacks {
  static void Received(void* arg, udp_pcb* pcb, pbuf* datagram, const ip_addr_t* from, u16_t port) {
    auto* service = static_cast<UdpService*>(arg);
    std::string request(datagram->tot_len, '\0');
    pbuf_copy_partial(datagram, request.data(), datagram->tot_len, 0);
    pbuf_free(datagram);
    ++service->requests_;
    const auto answer = service->answer_(request);
    if (!answer) return;
    pbuf* reply = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(answer->size()), PBUF_RAM);
    pbuf_take(reply, answer->data(), static_cast<u16_t>(answer->size()));
    udp_sendto(pcb, reply, from, port);
    pbuf_free(reply);
  }
};

UdpService::UdpService(netstack::Stack& stack, const asio::ip::address& address, uint16_t port, Answer answer)
    : answer_(std::move(answer)), pcb_(udp_new_ip_type(address.is_v4() ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6)) {
  const ip_addr_t local = netstack::ToLwip(address);
  udp_bind_netif(pcb_, stack.lwip_netif());
  if (udp_bind(pcb_, &local, port) != ERR_OK) {
    udp_remove(pcb_);
    throw std::runtime_error("udp service: bind failed");
  }
  udp_recv(pcb_, &Callbacks::Received, this);
}

UdpService::~UdpService() { udp_remove(pcb_); }

}  // namespace pellora::testing
