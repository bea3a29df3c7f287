#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "net/tun_device.h"

namespace pellora::net {

Result<UniqueFd> OpenTunDevice(const std::string& name, TunOffload offload) {
  if (name.empty() || name.size() >= IFNAMSIZ) return Fail("invalid TUN device name");
  UniqueFd fd(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Fail(Error::FromErrno(errno));
  ifreq request{};
  std::memcpy(request.ifr_name, name.data(), name.size());
  request.ifr_flags = IFF_TUN | IFF_NO_PI | (offload == TunOffload::kOn ? IFF_VNET_HDR : 0);
  if (::ioctl(fd.get(), TUNSETIFF, &request) != 0) return Fail(Error::FromErrno(errno));
  const unsigned offloads = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6;
  if (offload == TunOffload::kOn && ::ioctl(fd.get(), TUNSETOFFLOAD, offloads) != 0) {
    return Fail(Error::FromErrno(errno));
  }
  return fd;
}

}  // namespace pellora::net
