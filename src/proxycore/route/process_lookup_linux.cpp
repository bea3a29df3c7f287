// PROCESS-NAME lookup on Linux: the client socket's inode from
// /proc/net/tcp{,6} or /proc/net/udp{,6}, then the process holding "socket:[inode]" among its
// descriptors, then the base name of its executable.

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "proxycore/route/process_lookup.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::route {
namespace {

// The kernel prints addresses as 32-bit words in host order.
std::string KernelHex(const std::array<uint8_t, 16>& bytes, bool v6) {
  std::string out;
  char buf[9];
  for (int word = 0; word < (v6 ? 4 : 1); ++word) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + 4 * word, 4);
    std::snprintf(buf, sizeof buf, "%08X", value);
    out += buf;
  }
  return out;
}

std::string Endpoint(const std::string& ip, uint16_t port, bool want_v6) {
  auto address = wire::ParseHostAddress(ip);
  if (!address || (!want_v6 && !address->is4)) return "";
  // An IPv4 peer on a dual-stack socket shows as ::ffff:a.b.c.d.
  if (want_v6) address = address->Mapped();
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, ":%04X", port);
  return KernelHex(address->bytes, want_v6) + port_hex;
}

std::optional<std::string> FindInode(const SocketPair& s) {
  for (bool v6 : {false, true}) {
    std::string local = Endpoint(s.local_ip, s.local_port, v6);
    std::string remote = Endpoint(s.remote_ip, s.remote_port, v6);
    if (local.empty() || remote.empty()) continue;
    // A UDP client usually sends from an unconnected socket, often bound to
    // the unspecified address.
    std::string any_local = s.udp ? Endpoint(v6 ? "::" : "0.0.0.0", s.local_port, v6) : local;
    std::string unconnected = s.udp ? Endpoint(v6 ? "::" : "0.0.0.0", 0, v6) : remote;
    std::ifstream table(std::string("/proc/net/") + (s.udp ? "udp" : "tcp") + (v6 ? "6" : ""));
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, l, r, state, queues, timer, retrans, uid, timeout, inode;
      fields >> slot >> l >> r >> state >> queues >> timer >> retrans >> uid >> timeout >> inode;
      if ((l == local || l == any_local) && (r == remote || r == unconnected) && inode != "0") return inode;
    }
  }
  return std::nullopt;
}

bool HoldsSocket(const std::string& pid, const std::string& link) {
  std::string dir = "/proc/" + pid + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (fds == nullptr) return false;
  bool found = false;
  char target[64];
  while (dirent* e = readdir(fds)) {
    std::string path = dir + "/" + e->d_name;
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0 && link.compare(0, std::string::npos, target, n) == 0) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

std::optional<std::string> ExecutableName(const std::string& pid) {
  char exe[4096];
  ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return std::nullopt;
  std::string path(exe, n);
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path.substr(path.rfind('/') + 1);
}

}  // namespace

std::optional<std::string> FindProcessName(const SocketPair& socket) {
  std::optional<std::string> inode = FindInode(socket);
  if (!inode) return std::nullopt;
  std::string link = "socket:[" + *inode + "]";
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<std::string> name;
  while (dirent* e = readdir(proc)) {
    std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (HoldsSocket(pid, link)) {
      name = ExecutableName(pid);
      break;
    }
  }
  closedir(proc);
  return name;
}

}  // namespace pellora::proxycore::route
