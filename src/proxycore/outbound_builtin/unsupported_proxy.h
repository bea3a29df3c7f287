#pragma once

// An entry of "proxies" the build cannot carry: listed by the controller,
// failing its delay test and refusing every connection with a log line.

#include "proxycore/outbound/outbound.h"

namespace pellora::proxycore::builtin {

std::unique_ptr<Outbound> MakeUnsupportedProxy(std::string name, std::string type);

}  // namespace pellora::proxycore::builtin
