#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/posix/unique_fd.h"
#include "proxycore/tun/interface.h"

namespace pellora::proxycore::tun {
namespace {

ifreq Request(const std::string& name) {
  ifreq request{};
  std::memcpy(request.ifr_name, name.data(), std::min(name.size(), sizeof request.ifr_name - 1));
  return request;
}

void SetIpv4(sockaddr& out, uint32_t address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(address);
  std::memcpy(&out, &in, sizeof in);
}

uint32_t ToNumber(const wire::IpAddress& address) {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n = n << 8 | address.bytes[i];
  return n;
}

}  // namespace

Result<> ConfigureInterface(const std::string& name, int mtu, const wire::IpPrefix& address) {
  UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!control) return Fail(Error::FromErrno(errno));
  ifreq request = Request(name);
  request.ifr_mtu = mtu;
  if (::ioctl(control.get(), SIOCSIFMTU, &request) != 0) return Fail(Error::FromErrno(errno));
  request = Request(name);
  SetIpv4(request.ifr_addr, ToNumber(address.address));
  if (::ioctl(control.get(), SIOCSIFADDR, &request) != 0) return Fail(Error::FromErrno(errno));
  request = Request(name);
  SetIpv4(request.ifr_netmask, ~uint32_t{0} << (32 - address.bits));
  if (::ioctl(control.get(), SIOCSIFNETMASK, &request) != 0) return Fail(Error::FromErrno(errno));
  request = Request(name);
  if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) return Fail(Error::FromErrno(errno));
  request.ifr_flags |= IFF_UP;
  if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) return Fail(Error::FromErrno(errno));
  return {};
}

}  // namespace pellora::proxycore::tun
