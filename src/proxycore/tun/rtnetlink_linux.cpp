#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/posix/unique_fd.h"
#include "proxycore/tun/rtnetlink.h"

namespace pellora::proxycore::tun {
namespace {

using Bytes = std::vector<uint8_t>;

uint8_t AddressFamily(IpFamily family) { return family == IpFamily::kV4 ? AF_INET : AF_INET6; }

// One request: the netlink header, the family's header, then attributes,
// each padded to four bytes.
class Request {
 public:
  template <class Header>
  Request(uint16_t type, uint16_t flags, const Header& header) : bytes_(NLMSG_HDRLEN) {
    auto* message = reinterpret_cast<nlmsghdr*>(bytes_.data());
    message->nlmsg_type = type;
    message->nlmsg_flags = flags;
    Append(&header, sizeof header);
  }

  void Attribute(uint16_t type, const void* data, std::size_t size) {
    const rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(size)), type};
    Append(&attribute, sizeof attribute);
    Append(data, size);
  }
  template <class T>
  void Attribute(uint16_t type, T value) {
    Attribute(type, &value, sizeof value);
  }

  Bytes Finish(uint32_t sequence) && {
    auto* message = reinterpret_cast<nlmsghdr*>(bytes_.data());
    message->nlmsg_len = static_cast<uint32_t>(bytes_.size());
    message->nlmsg_seq = sequence;
    return std::move(bytes_);
  }

 private:
  void Append(const void* data, std::size_t size) {
    const auto* from = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), from, from + size);
    bytes_.resize(NLMSG_ALIGN(bytes_.size()));
  }

  Bytes bytes_;
};

class Netlink {
 public:
  Result<> Open() {
    fd_.Reset(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd_) return Fail(Error::FromErrno(errno));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kNetlinkTimeout).count();
    const timeval limit{seconds, 0};
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
      return Fail(Error::FromErrno(errno));
    }
    return {};
  }

  // Sends one message that asks for an acknowledgement and waits for it.
  Result<> Call(Bytes message) {
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    header->nlmsg_seq = ++sequence_;
    if (auto sent = Send(message); !sent) return sent;
    Result<> outcome = Fail("no netlink answer");
    auto read = Receive([&](const nlmsghdr& answer) {
      if (answer.nlmsg_type != NLMSG_ERROR) return false;
      const int error = static_cast<const nlmsgerr*>(NLMSG_DATA(&answer))->error;
      if (error == 0) {
        outcome = {};
      } else {
        outcome = Fail(Error::FromErrno(-error));
      }
      return true;
    });
    if (!read) return Fail(read.error());
    return outcome;
  }

  // Every message of a dump, each as it came.
  Result<std::vector<Bytes>> Dump(Bytes message) {
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_flags |= NLM_F_REQUEST | NLM_F_DUMP;
    header->nlmsg_seq = ++sequence_;
    if (auto sent = Send(message); !sent) return Fail(sent.error());
    std::vector<Bytes> entries;
    Result<> outcome;
    auto read = Receive([&](const nlmsghdr& answer) {
      if (answer.nlmsg_type == NLMSG_DONE) return true;
      if (answer.nlmsg_type == NLMSG_ERROR) {
        outcome = Fail(Error::FromErrno(-static_cast<const nlmsgerr*>(NLMSG_DATA(&answer))->error));
        return true;
      }
      const auto* from = reinterpret_cast<const uint8_t*>(&answer);
      entries.emplace_back(from, from + answer.nlmsg_len);
      return false;
    });
    if (!read) return Fail(read.error());
    if (!outcome) return Fail(outcome.error());
    return entries;
  }

 private:
  Result<> Send(const Bytes& message) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_.get(), message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0) {
      return Fail(Error::FromErrno(errno));
    }
    return {};
  }

  // Hands each answer to our last request to `last` until it says it was
  // the last one; a read that waits longer than kNetlinkTimeout fails.
  Result<> Receive(const std::function<bool(const nlmsghdr&)>& last) {
    std::vector<uint8_t> buffer(32768);
    while (true) {
      const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
      if (n < 0) return Fail(Error::FromErrno(errno));
      auto size = static_cast<uint32_t>(n);
      for (auto* answer = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(answer, size);
           answer = NLMSG_NEXT(answer, size)) {
        if (answer->nlmsg_seq == sequence_ && last(*answer)) return {};
      }
    }
  }

  UniqueFd fd_;
  uint32_t sequence_ = 0;
};

Result<Netlink> OpenNetlink() {
  Netlink netlink;
  if (auto opened = netlink.Open(); !opened) return Fail(opened.error());
  return netlink;
}

// The attributes that follow a family header of type Header in `message`.
template <class Header, class Visit>
void ForEachAttribute(const Bytes& message, Visit visit) {
  const auto* header = reinterpret_cast<const nlmsghdr*>(message.data());
  int size = static_cast<int>(header->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(Header)));
  const auto* attribute =
      reinterpret_cast<const rtattr*>(static_cast<const uint8_t*>(NLMSG_DATA(header)) + NLMSG_ALIGN(sizeof(Header)));
  for (; RTA_OK(attribute, size); attribute = RTA_NEXT(attribute, size)) visit(*attribute);
}

template <class T>
T Value(const rtattr& attribute) {
  T value{};
  std::memcpy(&value, RTA_DATA(&attribute), std::min<std::size_t>(sizeof value, RTA_PAYLOAD(&attribute)));
  return value;
}

PolicyRule ParseRule(IpFamily family, const Bytes& message) {
  const auto* header = static_cast<const fib_rule_hdr*>(NLMSG_DATA(reinterpret_cast<const nlmsghdr*>(message.data())));
  PolicyRule rule{.family = family,
                  .action = header->action == FR_ACT_TO_TBL ? RuleAction::kLookup : RuleAction::kUnreachable,
                  .table = header->table};
  ForEachAttribute<fib_rule_hdr>(message, [&rule](const rtattr& attribute) {
    if (attribute.rta_type == FRA_PRIORITY) rule.priority = Value<uint32_t>(attribute);
    if (attribute.rta_type == FRA_TABLE) rule.table = Value<uint32_t>(attribute);
    if (attribute.rta_type == FRA_FWMARK) rule.fwmark = Value<uint32_t>(attribute);
    if (attribute.rta_type == FRA_PROTOCOL) rule.protocol = Value<uint8_t>(attribute);
  });
  return rule;
}

uint32_t RouteTable(const Bytes& message) {
  uint32_t table = static_cast<const rtmsg*>(NLMSG_DATA(reinterpret_cast<const nlmsghdr*>(message.data())))->rtm_table;
  ForEachAttribute<rtmsg>(message, [&table](const rtattr& attribute) {
    if (attribute.rta_type == RTA_TABLE) table = Value<uint32_t>(attribute);
  });
  return table;
}

// Sends each message back as a deletion of what it describes. An object
// that went away since the dump (as a route does with its adapter) counts
// as deleted.
Result<int> DeleteEach(Netlink& netlink, std::vector<Bytes> messages, uint16_t type) {
  for (Bytes& message : messages) {
    auto* header = reinterpret_cast<nlmsghdr*>(message.data());
    header->nlmsg_type = type;
    header->nlmsg_flags = 0;
    auto deleted = netlink.Call(std::move(message));
    if (deleted) continue;
    const std::error_code code = deleted.error().code();
    if (code != std::errc::no_such_process && code != std::errc::no_such_file_or_directory) {
      return Fail(deleted.error());
    }
  }
  return static_cast<int>(messages.size());
}

// One byte for the kernel's own table field, the full number beside it.
uint8_t ShortTable(uint32_t table) { return table < 256 ? static_cast<uint8_t>(table) : uint8_t{RT_TABLE_UNSPEC}; }

}  // namespace

Result<> AddRule(const PolicyRule& rule) {
  fib_rule_hdr header{};
  header.family = AddressFamily(rule.family);
  header.action = rule.action == RuleAction::kLookup ? FR_ACT_TO_TBL : FR_ACT_UNREACHABLE;
  if (rule.action == RuleAction::kLookup) header.table = ShortTable(rule.table);
  if (rule.to) header.dst_len = static_cast<uint8_t>(rule.to->bits);
  Request request(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, header);
  request.Attribute(FRA_PRIORITY, rule.priority);
  if (rule.action == RuleAction::kLookup) request.Attribute(FRA_TABLE, rule.table);
  if (rule.fwmark != 0) {
    request.Attribute(FRA_FWMARK, rule.fwmark);
    request.Attribute(FRA_FWMASK, ~uint32_t{0});
  }
  if (rule.to) request.Attribute(FRA_DST, rule.to->address.bytes.data(), rule.to->address.is4 ? 4 : 16);
  request.Attribute(FRA_PROTOCOL, rule.protocol);
  auto netlink = OpenNetlink();
  if (!netlink) return Fail(netlink.error());
  return netlink->Call(std::move(request).Finish(0));
}

Result<> AddRoute(const DefaultRoute& route) {
  const unsigned index = ::if_nametoindex(route.device.c_str());
  if (index == 0) return Fail(Error::FromErrno(errno));
  rtmsg header{};
  header.rtm_family = AddressFamily(route.family);
  header.rtm_table = ShortTable(route.table);
  header.rtm_protocol = route.protocol;
  header.rtm_scope = RT_SCOPE_LINK;
  header.rtm_type = RTN_UNICAST;
  Request request(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, header);
  request.Attribute(RTA_TABLE, route.table);
  request.Attribute(RTA_OIF, static_cast<uint32_t>(index));
  auto netlink = OpenNetlink();
  if (!netlink) return Fail(netlink.error());
  return netlink->Call(std::move(request).Finish(0));
}

Result<int> DeleteRules(IpFamily family, const std::function<bool(const PolicyRule&)>& pick) {
  auto netlink = OpenNetlink();
  if (!netlink) return Fail(netlink.error());
  fib_rule_hdr header{};
  header.family = AddressFamily(family);
  auto rules = netlink->Dump(Request(RTM_GETRULE, 0, header).Finish(0));
  if (!rules) return Fail(rules.error());
  std::erase_if(*rules, [&](const Bytes& rule) { return !pick(ParseRule(family, rule)); });
  return DeleteEach(*netlink, std::move(*rules), RTM_DELRULE);
}

Result<int> DeleteRoutes(IpFamily family, uint32_t table) {
  auto netlink = OpenNetlink();
  if (!netlink) return Fail(netlink.error());
  rtmsg header{};
  header.rtm_family = AddressFamily(family);
  auto routes = netlink->Dump(Request(RTM_GETROUTE, 0, header).Finish(0));
  if (!routes) return Fail(routes.error());
  std::erase_if(*routes, [table](const Bytes& route) { return RouteTable(route) != table; });
  return DeleteEach(*netlink, std::move(*routes), RTM_DELROUTE);
}

}  // namespace pellora::proxycore::tun
