#include "backend/records.h"

namespace pellora::backend {

void to_json(json::Value& out, const Country& c) {
  out = json::Value::object();
  out["Code"] = c.Code;
  out["Flag"] = c.Flag;
  out["Name"] = c.Name;
  out["ping_ms"] = c.Ping;
}

void to_json(json::Value& out, const KeyCheck& k) {
  out = json::Value::object();
  out["Exists"] = k.Exists;
  out["Disabled"] = k.Disabled;
  out["Bound"] = k.Bound;
  out["vip"] = k.VIP;
  out["bound_other"] = k.BoundOther;
  out["Name"] = k.Name;
}

void to_json(json::Value& out, const FreeProfile& p) {
  out = json::Value::object();
  out["uapi"] = p.UAPI;
  out["address"] = p.Address;
  out["dns"] = p.DNS ? json::Value(*p.DNS) : json::Value(nullptr);
  out["mtu"] = p.MTU;
  out["country"] = p.Country;
}

bool Read(const json::Value& in, Country& c) {
  return json::Reader(in)
      .Field("code", c.Code)
      .Field("flag", c.Flag)
      .Field("name", c.Name)
      .Field("ping_ms", c.Ping)
      .ok();
}

bool Read(const json::Value& in, KeyCheck& k) {
  return json::Reader(in)
      .Field("exists", k.Exists)
      .Field("disabled", k.Disabled)
      .Field("bound", k.Bound)
      .Field("vip", k.VIP)
      .Field("bound_other", k.BoundOther)
      .Field("name", k.Name)
      .ok();
}

bool Read(const json::Value& in, FreeProfile& p) {
  return json::Reader(in)
      .Field("uapi", p.UAPI)
      .Field("address", p.Address)
      .Field("dns", p.DNS)
      .Field("mtu", p.MTU)
      .Field("country", p.Country)
      .ok();
}

bool Read(const json::Value& in, PublicAccessGrant& g) {
  return json::Reader(in).Field("access_key", g.Key).Field("scope", g.Scope).ok();
}

bool Read(const json::Value& in, CountryList& l) { return json::Reader(in).Field("countries", l.Countries).ok(); }

bool Read(const json::Value& in, RecommendedList& l) {
  return json::Reader(in).Field("recommended_domains", l.Domains).ok();
}

}  // namespace pellora::backend
