#include <sys/socket.h>

#include <cerrno>

#include "awg/socket_mark.h"

namespace pellora::awg {

Result<> SetSocketMark(boost::asio::ip::udp::socket& socket, uint32_t mark) {
  if (::setsockopt(socket.native_handle(), SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
    return Fail(Error::FromErrno(errno));
  }
  return {};
}

}  // namespace pellora::awg
