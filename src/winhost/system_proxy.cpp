#include "winhost/system_proxy.h"

#include <limits>

namespace pellora::winhost {

void to_json(json::Value& out, const ProxyState& state) {
  out = json::Value::object();
  out["Flags"] = state.Flags;
  out["Server"] = state.Server;
  out["Bypass"] = state.Bypass;
  out["AutoURL"] = state.AutoURL;
}

bool Read(const json::Value& in, ProxyState& out) {
  uint64_t flags = out.Flags;
  json::Reader r(in);
  r.RequiredField("Flags", flags)
      .RequiredField("Server", out.Server)
      .RequiredField("Bypass", out.Bypass)
      .RequiredField("AutoURL", out.AutoURL);
  if (!r.ok() || flags > std::numeric_limits<uint32_t>::max()) return false;
  out.Flags = static_cast<uint32_t>(flags);
  return true;
}

Result<> RestoreProxy(const ProxyState& previous, const ProxyState& applied) {
  auto current = QueryProxy();
  if (!current) return Fail(current.error());
  if (*current != applied) return {};
  return SetProxy(previous);
}

}  // namespace pellora::winhost
