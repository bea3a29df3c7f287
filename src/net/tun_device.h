#pragma once

// A kernel TUN device (layer 3, no packet-information header): each read
// of its descriptor gives one IP packet and each write sends one. The
// device lives while the descriptor is open; its addresses, routes and
// link state are the caller's. Linux only.

#include <string>

#include "base/error.h"
#include "base/posix/unique_fd.h"

namespace pellora::net {

// Whether the device leaves segmentation and checksums to its user: then
// every packet comes and goes behind the kernel's 10-byte offload header
// (virtio-net's), and TCP in segments of up to 64 KB.
enum class TunOffload { kOff, kOn };

// Makes (or attaches to) the device `name`; the descriptor is non-blocking.
Result<UniqueFd> OpenTunDevice(const std::string& name, TunOffload offload = TunOffload::kOff);

}  // namespace pellora::net
