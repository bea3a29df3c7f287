#pragma once

// Finds the program that owns a local TCP connection or UDP socket talking
// to the core, for
// PROCESS-NAME rules. The platform source implements it (Linux: the socket
// tables in /proc/net and the descriptors under /proc/<pid>/fd).

#include <cstdint>
#include <optional>
#include <string>

namespace pellora::proxycore::route {

struct SocketPair {
  std::string local_ip;  // the client's side, as the core sees it (source)
  uint16_t local_port = 0;
  std::string remote_ip;  // the core's listening side
  uint16_t remote_port = 0;
  bool udp = false;
};

// The executable's file name (no folder) of the process owning the client
// socket, or nullopt when it cannot be found or read.
std::optional<std::string> FindProcessName(const SocketPair& socket);

}  // namespace pellora::proxycore::route
