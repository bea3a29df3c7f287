#pragma once

// REJECT: refuses every connection and datagram flow.

#include "proxycore/outbound/outbound.h"

namespace pellora::proxycore::policy {

std::unique_ptr<outbound::Outbound> MakeReject();

}  // namespace pellora::proxycore::policy
