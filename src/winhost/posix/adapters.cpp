// Adapters on Linux: one RTM_GETLINK dump over rtnetlink, each link judged by
// the rule in vpn_link_rule.h.

#include "winhost/adapters.h"

#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <vector>

#include "base/posix/unique_fd.h"
#include "winhost/posix/vpn_link_rule.h"

namespace pellora::winhost {
namespace {

constexpr std::size_t kMaxLinks = 512;
constexpr std::size_t kBufferSize = 65536;

std::string AttrText(const rtattr* attr) {
  std::string text(static_cast<const char*>(RTA_DATA(attr)), RTA_PAYLOAD(attr));
  return text.substr(0, text.find('\0'));
}

LinkInfo ParseLink(const nlmsghdr* header) {
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
  LinkInfo link;
  link.up = (info->ifi_flags & IFF_UP) != 0 && (info->ifi_flags & IFF_RUNNING) != 0;
  int length = static_cast<int>(IFLA_PAYLOAD(header));
  for (const rtattr* attr = IFLA_RTA(info); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
    if (attr->rta_type == IFLA_IFNAME) link.name = AttrText(attr);
    if (attr->rta_type == IFLA_IFALIAS) link.alias = AttrText(attr);
    if (attr->rta_type != IFLA_LINKINFO) continue;
    int nestedLength = static_cast<int>(RTA_PAYLOAD(attr));
    for (const rtattr* nested = static_cast<const rtattr*>(RTA_DATA(attr)); RTA_OK(nested, nestedLength);
         nested = RTA_NEXT(nested, nestedLength)) {
      if (nested->rta_type == IFLA_INFO_KIND) link.kind = AttrText(nested);
    }
  }
  return link;
}

// NLMSG_OK without its mixed comparison: the kernel's macro compares the
// signed remaining length with the unsigned message length (clang's
// -Wsign-compare).
bool MessageFits(const nlmsghdr* header, int length) {
  return length >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
         header->nlmsg_len <= static_cast<unsigned>(length);
}

Result<UniqueFd> RequestLinkDump() {
  UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!sock) return Fail(Error::FromErrno(errno));
  timeval timeout{5, 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  struct {
    nlmsghdr header;
    ifinfomsg info;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return Fail(Error::FromErrno(errno));
  }
  return sock;
}

}  // namespace

Result<bool> OtherVPNActive() {
  auto sock = RequestLinkDump();
  if (!sock) return Fail(sock.error());
  std::vector<char> buffer(kBufferSize);
  std::size_t seen = 0;
  while (true) {
    ssize_t n = ::recv(sock->get(), buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::FromErrno(errno));
    if (n == 0 || static_cast<std::size_t>(n) > buffer.size()) return Fail(kAdapterInspectionFailed);
    int length = static_cast<int>(n);
    for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data()); MessageFits(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_type == NLMSG_DONE) return false;
      if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return Fail(Error::FromErrno(err->error < 0 ? -err->error : EIO));
      }
      if (header->nlmsg_type != RTM_NEWLINK) continue;
      if (++seen > kMaxLinks) return false;
      if (LooksLikeVPN(ParseLink(header))) return true;
    }
  }
}

bool TunDeviceAvailable() { return UniqueFd(::open("/dev/net/tun", O_RDWR | O_CLOEXEC)).get() >= 0; }

}  // namespace pellora::winhost
