#pragma once

// The emulated service's catalogue: access keys, nodes, countries, the update
// answer, the private AmneziaWG profile and the listed files. Read from a
// JSON document (see README.md); a section present in the document replaces
// the same section of the world it is applied to, absent sections stay.

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace pellora::emulator {

struct AccessKey {
  std::string key;
  std::string name;
  bool vip = false;
  bool disabled = false;
  std::string bound_device;  // the device this key is bound to; empty: not yet bound
};

struct NodeEntry {
  std::string id;  // subscription_id
  std::string country;
  std::string service;            // provider name shown to users
  std::string config;             // the outbound configuration, a JSON text
  std::vector<std::string> tags;  // "google" marks nodes that reach Google
  bool in_public_pool = false;    // "public": served to public access keys
};

struct World {
  std::vector<AccessKey> keys;
  std::vector<NodeEntry> nodes;
  json::Value countries = json::Value::array();  // {"code","flag","name","ping_ms"} each
  json::Value update = json::Value::object();    // the whole update answer
  json::Value private_awg = json::Value::object();
  json::Value provider_device = json::Value::object();
  std::vector<std::string> recommended_domains;
  std::vector<std::string> ad_domains;
  std::string decoration_zip;  // bytes of /assets/halloween/v7.zip
  std::chrono::milliseconds slot_ttl{90000};
};

// The world the emulator starts with when no file is given.
World DefaultWorld();

// Applies the sections of `doc` to `world`. Fails with a short text naming
// the section that does not fit.
Result<> ApplyWorld(const json::Value& doc, World& world);

}  // namespace pellora::emulator
