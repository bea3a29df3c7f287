// BuildProxy when the protocol outbounds are part of the build.

#include "proxycore/outbound_builtin/proxy_table.h"

namespace pellora::proxycore::builtin {

Result<std::unique_ptr<Outbound>> BuildProxy(const json::Value& entry, const OutboundDeps& deps) {
  return MakeOutbound(entry, deps);
}

}  // namespace pellora::proxycore::builtin
