// Listeners on Linux: the socket tables /proc/net/tcp and /proc/net/tcp6
// give each listening socket's address and inode; a process holds the
// socket when one of its descriptors links to "socket:[inode]".

#include "winhost/loopback_listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "base/posix/unique_fd.h"

namespace pellora::winhost {
namespace {

constexpr const char* kListenState = "0A";

// Addresses, as the kernel prints them, that take connections to 127.0.0.1.
bool ReachesLoopback(const std::string& address) {
  return address == "0100007F" || address == "00000000" || address == std::string(32, '0') ||
         address == "0000000000000000FFFF00000100007F";
}

// The listening sockets that take connections to 127.0.0.1, by port: each
// socket's inode and owner.
std::map<uint16_t, std::map<std::string, uid_t>> Listeners() {
  std::map<uint16_t, std::map<std::string, uid_t>> listeners;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, timeout, inode;
      uid_t uid = 0;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.find(':');
      if (state != kListenState || colon == std::string::npos || !ReachesLoopback(local.substr(0, colon))) continue;
      listeners[static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16))][inode] = uid;
    }
  }
  return listeners;
}

// The "socket:[inode]" links among a process's descriptors.
struct HeldSockets {
  bool hidden = false;  // the descriptors cannot be read (EACCES)
  std::set<std::string> links;
};

HeldSockets ReadHeldSockets(uint32_t pid) {
  HeldSockets held;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(dir.c_str());
  if (fds == nullptr) {
    held.hidden = errno == EACCES;
    return held;
  }
  char target[64];
  while (const dirent* entry = ::readdir(fds)) {
    const std::string link = dir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0 && n < static_cast<ssize_t>(sizeof target)) held.links.emplace(target, static_cast<std::size_t>(n));
  }
  ::closedir(fds);
  return held;
}

}  // namespace

Result<uint16_t> FreeLoopbackPort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(Error::FromErrno(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 1) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return Fail(Error::FromErrno(errno));
  }
  return ntohs(address.sin_port);
}

// A process that holds capabilities its parent lacks (the core, with the
// TUN rights of its file) hides its descriptors from it. Its listeners then
// count as its own when their sockets belong to this user: another program
// of this user could take a port first, but such a program can read
// anything the port would be told from the user's files anyway.
ListenerOwner LoopbackListenerOwner(std::span<const uint16_t> ports, uint32_t pid) {
  const auto listeners = Listeners();
  std::optional<HeldSockets> held;  // read once some port has a listener
  bool complete = true;
  for (uint16_t port : ports) {
    const auto found = listeners.find(port);
    if (found == listeners.end()) {
      complete = false;
      continue;
    }
    if (!held) held = ReadHeldSockets(pid);
    for (const auto& [inode, uid] : found->second) {
      const bool owned = held->hidden ? uid == ::geteuid() : held->links.contains("socket:[" + inode + "]");
      if (!owned) return ListenerOwner::kOther;
    }
  }
  return complete ? ListenerOwner::kProcess : ListenerOwner::kNone;
}

}  // namespace pellora::winhost
