#include "netstack/terminator.h"

#include <boost/asio/post.hpp>

#include "lwip/ip.h"
#include "lwip/tcp.h"
#include "lwip/udp.h"
#include "netstack/lwip_address.h"
#include "netstack/stack.h"

namespace pellora::netstack {

struct Terminator::Callbacks {
  // A connection to any address finished its handshake.
  static err_t Accepted(void* arg, tcp_pcb* pcb, err_t err) {
    if (err != ERR_OK || pcb == nullptr) return ERR_VAL;
    auto* terminator = static_cast<Terminator*>(arg);
    TcpFlow flow{std::make_unique<TcpStream>(terminator->stack_.core(), pcb),
                 {FromLwip(pcb->remote_ip), pcb->remote_port},
                 {FromLwip(pcb->local_ip), pcb->local_port}};
    asio::post(terminator->stack_.executor(), [handlers = terminator->handlers_, flow = std::move(flow)]() mutable {
      handlers->tcp(std::move(flow));
    });
    return ERR_OK;
  }

  // A datagram no flow's socket took, its UDP header still in front.
  static void Received(void* arg, udp_pcb*, pbuf* datagram, const ip_addr_t* from, u16_t from_port) {
    auto* terminator = static_cast<Terminator*>(arg);
    udp_hdr header;
    pbuf_copy_partial(datagram, &header, sizeof header, 0);
    pbuf_remove_header(datagram, sizeof header);
    const asio::ip::udp::endpoint source(FromLwip(*from), from_port);
    const asio::ip::udp::endpoint destination(FromLwip(*ip_current_dest_addr()), lwip_ntohs(header.dest));
    if (destination.port() == 0) {
      pbuf_free(datagram);
      return;
    }
    error_code ec;
    auto conn = UdpConn::Accept(terminator->stack_, destination, source, datagram, ec);
    if (!conn) return;  // lwIP could not make the socket: the datagram is lost, as on a full link
    UdpFlow flow{std::move(conn), source, destination};
    asio::post(terminator->stack_.executor(), [handlers = terminator->handlers_, flow = std::move(flow)]() mutable {
      handlers->udp(std::move(flow));
    });
  }
};

std::unique_ptr<Terminator> Terminator::Start(Stack& stack, FlowHandlers handlers) {
  std::unique_ptr<Terminator> terminator(new Terminator(stack, std::move(handlers)));
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
  if (pcb == nullptr) return nullptr;
  // Unbound (port 0) and tied to the stack's interface: lwIP's catch-all.
  tcp_bind_netif(pcb, stack.lwip_netif());
  terminator->listener_ = tcp_listen(pcb);
  if (terminator->listener_ == nullptr) {
    tcp_close(pcb);
    return nullptr;
  }
  tcp_arg(terminator->listener_, terminator.get());
  tcp_accept(terminator->listener_, &Callbacks::Accepted);

  udp_pcb* udp = udp_new_ip_type(IPADDR_TYPE_ANY);
  if (udp == nullptr) return nullptr;
  terminator->catch_all_ = udp;
  ip_set_option(udp, SOF_REUSEADDR);
  udp_setflags(udp, udp_flags(udp) | UDP_FLAGS_CATCH_ALL);
  udp_bind_netif(udp, stack.lwip_netif());
  if (udp_bind(udp, IP_ANY_TYPE, 0) != ERR_OK) return nullptr;
  udp_recv(udp, &Callbacks::Received, terminator.get());
  return terminator;
}

Terminator::Terminator(Stack& stack, FlowHandlers handlers)
    : stack_(stack), handlers_(std::make_shared<const FlowHandlers>(std::move(handlers))) {}

Terminator::~Terminator() {
  if (catch_all_ != nullptr) udp_remove(catch_all_);
  if (listener_ != nullptr) {
    tcp_accept(listener_, nullptr);
    tcp_close(listener_);
  }
}

}  // namespace pellora::netstack
