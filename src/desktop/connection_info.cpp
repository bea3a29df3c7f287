#include "desktop/connection_info.h"

namespace pellora::desktop {

void to_json(json::Value& out, const NodeStatus& node) {
  out = json::Value::object();
  out["id"] = node.ID;
  out["country"] = node.Country;
  out["ping"] = node.Ping;
  out["ok"] = node.OK;
}

void to_json(json::Value& out, const Info& info) {
  out = json::Value::object();
  out["country"] = info.Country;
  out["service"] = info.Service;
  out["free"] = info.Free;
  out["nodes"] = info.Nodes;
}

}  // namespace pellora::desktop
