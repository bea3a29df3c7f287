// BuildProxy when the protocol outbounds are not part of the build: every
// entry is listed but refuses connections.

#include "proxycore/outbound_builtin/proxy_table.h"
#include "proxycore/outbound_builtin/unsupported_proxy.h"

namespace pellora::proxycore::builtin {

Result<std::unique_ptr<Outbound>> BuildProxy(const json::Value& entry, const OutboundDeps&) {
  std::string name, type;
  json::Reader r(entry);
  r.Field("name", name).Field("type", type);
  if (!r.ok() || name.empty()) return Fail("proxy without name");
  return MakeUnsupportedProxy(std::move(name), std::move(type));
}

}  // namespace pellora::proxycore::builtin
