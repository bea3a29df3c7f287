#include "netstack/tcp_listener.h"

#include <stdexcept>

#include "lwip/tcp.h"
#include "netstack/lwip_address.h"

namespace pellora::testing {

TcpListener::TcpListener(netstack::Stack& stack, const asio::ip::address& address, uint16_t port)
    : core_(stack.core()), pcb_(nullptr), wakeup_(stack.executor()) {
  tcp_pcb* pcb = tcp_new_ip_type(address.is_v4() ? IPADDR_TYPE_V4 : IPADDR_TYPE_V6);
  if (pcb == nullptr) throw std::runtime_error("tcp listener: no memory");
  tcp_bind_netif(pcb, stack.lwip_netif());
  const ip_addr_t local = netstack::ToLwip(address);
  if (tcp_bind(pcb, &local, port) != ERR_OK) {
    tcp_abort(pcb);
    throw std::runtime_error("tcp listener: bind failed");
  }
  pcb_ = tcp_listen(pcb);
  tcp_arg(pcb_, this);
  tcp_accept(pcb_, &TcpListener::Accepted);
}

TcpListener::~TcpListener() {
  tcp_arg(pcb_, nullptr);
  tcp_accept(pcb_, nullptr);
  tcp_close(pcb_);
}

err_t TcpListener::Accepted(void* arg, tcp_pcb* pcb, err_t err) {
  if (err != ERR_OK || pcb == nullptr) return ERR_VAL;
  auto* listener = static_cast<TcpListener*>(arg);
  listener->accepted_.push_back(std::make_unique<netstack::TcpStream>(listener->core_, pcb));
  listener->wakeup_.Notify();
  return ERR_OK;
}

asio::awaitable<std::unique_ptr<netstack::TcpStream>> TcpListener::Accept() {
  while (accepted_.empty()) co_await wakeup_.Wait();
  auto stream = std::move(accepted_.front());
  accepted_.pop_front();
  co_return stream;
}

}  // namespace pellora::testing
