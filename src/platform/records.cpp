#include "platform/records.h"

namespace pellora::platform {

void to_json(json::Value& out, const Device& d) {
  out = json::Value::object();
  out["id"] = d.ID;
  out["name"] = d.Name;
  out["platform"] = d.Platform;
  out["app_version"] = d.AppVersion;
  out["core"] = d.Core;
}

void to_json(json::Value& out, const ProviderDevice& d) {
  out = json::Value::object();
  out["hwid"] = d.HWID;
  out["ua"] = d.UserAgent;
  out["model"] = d.Model;
  out["os"] = d.OS;
}

void to_json(json::Value& out, const Node& n) {
  out = json::Value::object();
  out["subscription_id"] = n.ID;
  out["country"] = n.Country;
  out["config_json"] = n.Config;
  out["tags"] = n.Tags;
}

void to_json(json::Value& out, const Pick& p) {
  out = json::Value::object();
  out["subscription_id"] = p.ID;
  out["protocol"] = p.Protocol;
  out["config_json"] = p.Config;
  out["slot_token"] = p.Slot;
  out["country"] = p.Country;
  out["service"] = p.Service;
  out["fallback"] = p.Fallback;
  out["provider_device"] = p.ProviderDevice;
  out["servers"] = p.Nodes;
}

bool Read(const json::Value& in, Device& d) {
  return json::Reader(in)
      .Field("id", d.ID)
      .Field("name", d.Name)
      .Field("platform", d.Platform)
      .Field("app_version", d.AppVersion)
      .Field("core", d.Core)
      .ok();
}

bool Read(const json::Value& in, ProviderDevice& d) {
  return json::Reader(in).Field("hwid", d.HWID).Field("ua", d.UserAgent).Field("model", d.Model).Field("os", d.OS).ok();
}

bool Read(const json::Value& in, Node& n) {
  return json::Reader(in)
      .Field("subscription_id", n.ID)
      .Field("country", n.Country)
      .Field("config_json", n.Config)
      .Field("tags", n.Tags)
      .ok();
}

bool Read(const json::Value& in, Pick& p) {
  return json::Reader(in)
      .Field("subscription_id", p.ID)
      .Field("protocol", p.Protocol)
      .Field("config_json", p.Config)
      .Field("slot_token", p.Slot)
      .Field("country", p.Country)
      .Field("service", p.Service)
      .Field("fallback", p.Fallback)
      .Field("provider_device", p.ProviderDevice)
      .Field("servers", p.Nodes)
      .ok();
}

}  // namespace pellora::platform
