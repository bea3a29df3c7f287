#include "net/socket_mark.h"

#include <atomic>

namespace pellora::net {
namespace {

std::atomic<uint32_t> outbound_mark{0};

template <class Socket>
error_code MarkWithOutbound(Socket& socket) {
  const uint32_t mark = outbound_mark.load(std::memory_order_relaxed);
  if (mark == 0) return {};
  auto marked = SetSocketMark(socket, mark);
  if (marked) return {};
  const std::error_code code = marked.error().code();
  return code ? error_code(code.value(), boost::system::generic_category())
              : error_code(asio::error::operation_not_supported);
}

}  // namespace

void SetOutboundMark(uint32_t mark) { outbound_mark.store(mark, std::memory_order_relaxed); }
error_code MarkOutbound(asio::ip::tcp::socket& socket) { return MarkWithOutbound(socket); }
error_code MarkOutbound(asio::ip::udp::socket& socket) { return MarkWithOutbound(socket); }

}  // namespace pellora::net
