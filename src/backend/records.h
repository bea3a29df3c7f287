#pragma once

// The records the service sends back, besides the pick records of the
// platform package. Read by the program's JSON reading rules (exact member
// name first, then any letter case; unknown members ignored; a type mismatch
// fails); written in declared order with the member names the page reads.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace pellora::backend {

// One entry of the country list.
struct Country {
  std::string Code;  // read from "code", written as "Code"
  std::string Flag;  // read from "flag", written as "Flag"
  std::string Name;  // read from "name", written as "Name"
  int Ping = 0;      // "ping_ms"
};

// The service's verdict on an access key.
struct KeyCheck {
  bool Exists = false;      // read from "exists", written as "Exists"
  bool Disabled = false;    // read from "disabled", written as "Disabled"
  bool Bound = false;       // read from "bound", written as "Bound"
  bool VIP = false;         // "vip"
  bool BoundOther = false;  // "bound_other"
  std::string Name;         // read from "name", written as "Name"
};

// An AmneziaWG profile as the service sends it. Written, it is the node
// configuration of a private AmneziaWG pick.
struct FreeProfile {
  std::string UAPI;                             // "uapi": interface and peer settings, UAPI text
  std::string Address;                          // "address": the tunnel address
  std::optional<std::vector<std::string>> DNS;  // "dns": written as null when it was missing or null
  int MTU = 0;                                  // "mtu"
  std::string Country;                          // "country"
};

// The answer of the public access call.
struct PublicAccessGrant {
  std::string Key;    // "access_key"
  std::string Scope;  // "scope"
};

// The answer of the country list: {"countries": [...]}.
struct CountryList {
  std::vector<Country> Countries;
};

// The answer of the recommended-sites list: {"recommended_domains": [...]}.
struct RecommendedList {
  std::vector<std::string> Domains;
};

void to_json(json::Value& out, const Country& country);
void to_json(json::Value& out, const KeyCheck& check);
void to_json(json::Value& out, const FreeProfile& profile);

bool Read(const json::Value& in, Country& out);
bool Read(const json::Value& in, KeyCheck& out);
bool Read(const json::Value& in, FreeProfile& out);
bool Read(const json::Value& in, PublicAccessGrant& out);
bool Read(const json::Value& in, CountryList& out);
bool Read(const json::Value& in, RecommendedList& out);

}  // namespace pellora::backend
