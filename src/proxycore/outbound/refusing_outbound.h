#pragma once

// The outbound of an entry this core cannot carry (an unsupported type or
// option, or a malformed entry): it is listed like any proxy, and every
// connection through it fails with a log line naming the reason.

#include <memory>
#include <string>

#include "proxycore/outbound/outbound.h"

namespace pellora::proxycore::outbound {

std::unique_ptr<Outbound> MakeRefusingOutbound(std::string name, std::string type, std::string reason);

}  // namespace pellora::proxycore::outbound
