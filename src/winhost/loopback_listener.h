#pragma once

// Ports on the IPv4 loopback address for the programs this one starts, and
// who is listening on them.

#include <cstdint>

#include "base/error.h"

namespace pellora::winhost {

// A TCP port on 127.0.0.1 that was free at the moment of the call (the
// system picks it; the listener is closed again). Errors: the system error.
Result<uint16_t> FreeLoopbackPort();

enum class ListenerOwner {
  kNone,     // nothing accepts TCP connections to 127.0.0.1:port
  kProcess,  // every such listener belongs to the given process
  kOther,    // at least one belongs to another process (or cannot be told)
};

// Who accepts TCP connections to 127.0.0.1:port: listeners bound to that
// address or to a wildcard address (IPv4 or IPv6), matched against the
// sockets the process `pid` holds.
ListenerOwner LoopbackListenerOwner(uint16_t port, uint32_t pid);

}  // namespace pellora::winhost
