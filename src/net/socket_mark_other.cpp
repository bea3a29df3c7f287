#include "net/socket_mark.h"

namespace pellora::net {
namespace {

Result<> Mark(uint32_t mark) {
  if (mark != 0) return Fail("fwmark unsupported on this platform");
  return {};
}

}  // namespace

Result<> SetSocketMark(asio::ip::udp::socket&, uint32_t mark) { return Mark(mark); }
Result<> SetSocketMark(asio::ip::tcp::socket&, uint32_t mark) { return Mark(mark); }

}  // namespace pellora::net
