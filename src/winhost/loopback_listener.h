#pragma once

// Ports on the IPv4 loopback address for the programs this one starts, and
// who is listening on them.

#include <cstdint>
#include <span>

#include "base/error.h"

namespace pellora::winhost {

// A TCP port on 127.0.0.1 that was free at the moment of the call (the
// system picks it; the listener is closed again). Errors: the system error.
Result<uint16_t> FreeLoopbackPort();

enum class ListenerOwner {
  kNone,     // some port has no listener yet, and no port a foreign one
  kProcess,  // every port has listeners, all of them the given process's
  kOther,    // some port has a listener of another process (or one that cannot be told)
};

// Who accepts TCP connections to 127.0.0.1 on `ports`: listeners bound to
// that address or to a wildcard address (IPv4 or IPv6), matched against the
// sockets the process `pid` holds. One look at the socket tables for all
// the ports.
ListenerOwner LoopbackListenerOwner(std::span<const uint16_t> ports, uint32_t pid);

}  // namespace pellora::winhost
