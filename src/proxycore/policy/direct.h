#pragma once

// DIRECT: connects to the destination itself, resolving names with the
// core's resolver; UDP through a local socket.

#include "proxycore/outbound/outbound.h"

namespace pellora::proxycore::policy {

std::unique_ptr<outbound::Outbound> MakeDirect(net::ResolveFunction resolve);

}  // namespace pellora::proxycore::policy
