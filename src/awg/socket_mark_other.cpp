#include "awg/socket_mark.h"

namespace pellora::awg {

Result<> SetSocketMark(boost::asio::ip::udp::socket&, uint32_t mark) {
  if (mark != 0) return Fail("fwmark unsupported on this platform");
  return {};
}

}  // namespace pellora::awg
