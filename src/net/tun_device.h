#pragma once

// A kernel TUN device (layer 3, no packet-information header): each read
// of its descriptor gives one IP packet and each write sends one. The
// device lives while the descriptor is open; its addresses, routes and
// link state are the caller's. Linux only.

#include <string>

#include "base/error.h"
#include "base/posix/unique_fd.h"

namespace pellora::net {

// Makes (or attaches to) the device `name`; the descriptor is non-blocking.
Result<UniqueFd> OpenTunDevice(const std::string& name);

}  // namespace pellora::net
