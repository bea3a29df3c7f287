#include <sys/socket.h>

#include <cerrno>

#include "net/socket_mark.h"

namespace pellora::net {
namespace {

Result<> Mark(int descriptor, uint32_t mark) {
  if (::setsockopt(descriptor, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) return Fail(Error::FromErrno(errno));
  return {};
}

}  // namespace

Result<> SetSocketMark(asio::ip::udp::socket& socket, uint32_t mark) { return Mark(socket.native_handle(), mark); }
Result<> SetSocketMark(asio::ip::tcp::socket& socket, uint32_t mark) { return Mark(socket.native_handle(), mark); }

}  // namespace pellora::net
