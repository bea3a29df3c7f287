#include "shell/status.h"

namespace pellora::shell {

void to_json(json::Value& out, const Status& s) {
  out = json::Value::object();
  out["state"] = s.State;
  out["busy"] = s.Busy;
  out["message"] = s.Message;
  out["country"] = s.Country;
  out["service"] = s.Service;
  out["free"] = s.Free;
  out["nodes"] = s.Nodes ? json::Value(*s.Nodes) : json::Value();
  out["speed"] = s.Speed;
  out["elapsed"] = s.Elapsed;
  out["assetsReady"] = s.AssetsReady;
  out["assetsLoading"] = s.AssetsLoading;
  out["assetsError"] = s.AssetsError;
}

}  // namespace pellora::shell
