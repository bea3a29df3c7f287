/*
 * Builds the emulator's World from JSON, either the document embedded here or one supplied by a
 * caller. Both ways go through ApplySections, which handles each top-level section on its own and
 * uses the list and record readers for keys and nodes. DefaultWorld treats a failure as fatal,
 * while ApplyWorld works on a copy and reports the error, leaving the caller's world unchanged.
 */
#include "world.h"

#include <optional>

#include "base/base64.h"

namespace pellora::emulator {
namespace {

// The smallest valid ZIP archive: an end-of-central-directory record alone.
const std::string kEmptyZip = std::string("PK\x05\x06") + std::string(18, '\0');

// The keys cover the different outcomes of admission: plain, VIP, disabled and already bound
// elsewhere. Being a raw string, it keeps each \n in "uapi" as a JSON escape, which the parser
// turns into a line break. It has to satisfy the readers below, or the program aborts when
// DefaultWorld runs.
constexpr const char* kDefaultWorld = R"json({
  "keys": [
    {"key": "alpha-key", "name": "Алиса"},
    {"key": "vip-key", "name": "Борис VIP", "vip": true},
    {"key": "disabled-key", "name": "Отключённый", "disabled": true},
    {"key": "other-device-key", "name": "Чужой", "bound_device": "windows-ffffffffffffffffffffffffffffffff"}
  ],
  "nodes": [
    {"subscription_id": "de-1", "country": "DE", "service": "Alpha Net", "tags": ["google"], "public": true,
     "config_json": {"type": "shadowsocks", "server": "127.0.0.1", "server_port": 18388,
                     "method": "chacha20-ietf-poly1305", "password": "testnet-ss"}},
    {"subscription_id": "nl-1", "country": "NL", "service": "Beta Link", "tags": [], "public": true,
     "config_json": {"type": "trojan", "server": "127.0.0.1", "server_port": 18443, "password": "testnet-trojan",
                     "tls": {"enabled": true, "server_name": "pellora.localhost"}}},
    {"subscription_id": "fi-1", "country": "FI", "service": "Alpha Net", "tags": ["google"], "public": false,
     "config_json": {"type": "vmess", "server": "127.0.0.1", "server_port": 18080,
                     "uuid": "b831381d-6324-4d53-ad4f-8cda48b30811", "alter_id": 0}}
  ],
  "countries": [
    {"code": "DE", "flag": "🇩🇪", "name": "Германия", "ping_ms": 38},
    {"code": "NL", "flag": "🇳🇱", "name": "Нидерланды", "ping_ms": 44},
    {"code": "FI", "flag": "🇫🇮", "name": "Финляндия", "ping_ms": 29}
  ],
  "update": {"latest": "0.1.6", "url": "https://pellora.localhost:8443/download/win", "notes": "Исправления"},
  "private_awg": {
    "uapi": "private_key=2800000000000000000000000000000000000000000000000000000000000000\npublic_key=b85996fecc9c7f1fc6d2572a76eda11d59bcd20be8e543b15ce4bd85a8e75a33\nendpoint=127.0.0.1:51820\nallowed_ip=0.0.0.0/0\n",
    "address": "10.66.0.2/32", "dns": ["10.66.0.1"], "mtu": 1280, "country": "LV"},
  "provider_device": {"hwid": "emu-hwid", "ua": "emu-agent", "model": "Emulated", "os": "linux"},
  "recommended_domains": ["gosuslugi.ru", "sberbank.ru", "yandex.ru"],
  "ad_domains": ["ads.localhost", "tracker.localhost"],
  "slot_ttl_ms": 90000
})json";

// Replaces the whole list or nothing: items are read into a separate vector, and one bad item
// leaves out as it was. An empty array is valid and clears the list.
template <class T>
bool ReadList(const json::Value& in, std::vector<T>& out, bool (*read)(const json::Value&, T&)) {
  if (!in.is_array()) return false;
  std::vector<T> items(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!read(in[i], items[i])) return false;
  }
  out = std::move(items);
  return true;
}

// Only "key" is required, which the test for empty enforces. Other members may be left out and
// keep their defaults, as "alpha-key" does with "vip" and "disabled".
bool ReadKey(const json::Value& in, AccessKey& k) {
  return json::Reader(in)
             .Field("key", k.key)
             .Field("name", k.name)
             .Field("vip", k.vip)
             .Field("disabled", k.disabled)
             .Field("bound_device", k.bound_device)
             .ok() &&
         !k.key.empty();
}

bool ReadNode(const json::Value& in, NodeEntry& n) {
  // Held as generic JSON first because both an object and ready-made text are accepted for this
  // member.
  json::Value config;
  bool ok = json::Reader(in)
                .Field("subscription_id", n.id)
                .Field("country", n.country)
                .Field("service", n.service)
                .Field("tags", n.tags)
                .Field("public", n.in_public_pool)
                .Field("config_json", config)
                .ok();
  if (!ok || n.id.empty()) return false;
  // Written as an object in the world for readability; sent as a JSON text.
  n.config = config.is_string() ? config.get<std::string>() : json::Write(config);
  return true;
}

// Writes into w section by section, so a failure leaves the earlier sections already replaced.
// Callers must pass a world they can throw away on error. Lists are replaced, not merged: a
// document with one key leaves a world with one key.
Result<> ApplySections(const json::Value& doc, World& w) {
  auto has = [&](const char* name) { return doc.contains(name); };
  if (has("keys") && !ReadList(doc["keys"], w.keys, &ReadKey)) return Fail("world: keys");
  if (has("nodes") && !ReadList(doc["nodes"], w.nodes, &ReadNode)) return Fail("world: nodes");
  // This section and the next three stay as JSON, so members added to them in a document need no
  // change here.
  if (has("countries")) w.countries = doc["countries"];
  if (has("update")) w.update = doc["update"];
  if (has("private_awg")) w.private_awg = doc["private_awg"];
  if (has("provider_device")) w.provider_device = doc["provider_device"];
  if (has("recommended_domains") && !json::Read(doc["recommended_domains"], w.recommended_domains)) {
    return Fail("world: recommended_domains");
  }
  if (has("ad_domains") && !json::Read(doc["ad_domains"], w.ad_domains)) return Fail("world: ad_domains");
  if (has("decoration_zip_base64")) {
    std::string text;
    std::optional<std::string> bytes;
    // The order matters: text is filled by the first test and decoded in the second, and bytes
    // holds a value only when both succeed.
    if (!json::Read(doc["decoration_zip_base64"], text) || !(bytes = Base64Decode(text))) {
      return Fail("world: decoration_zip_base64");
    }
    w.decoration_zip = std::move(*bytes);
  }
  if (has("slot_ttl_ms")) {
    int64_t ms = 0;
    // A lease ends at the current time plus this value, so zero or less would make it expired as
    // soon as it was granted or renewed.
    if (!json::Read(doc["slot_ttl_ms"], ms) || ms <= 0) return Fail("world: slot_ttl_ms");
    w.slot_ttl = std::chrono::milliseconds(ms);
  }
  return {};
}

}  // namespace

World DefaultWorld() {
  World world;
  // Set before the document is applied, since the built-in one has no "decoration_zip_base64"
  // section to supply it.
  world.decoration_zip = kEmptyZip;
  auto doc = json::Parse(kDefaultWorld);
  if (!doc || !ApplySections(*doc, world)) std::abort();  // the built-in document is part of this program
  return world;
}

// Bindings live in the key records, so a document with "keys" also resets them to what it states,
// while one holding only {"slot_ttl_ms": 5000} keeps them. Pointers to the old records must not be
// used afterwards.
Result<> ApplyWorld(const json::Value& doc, World& world) {
  if (!doc.is_object()) return Fail("world: not an object");
  // Working on a copy makes the update all or nothing: if "keys" fits but "nodes" does not, the
  // new keys are discarded with it.
  World next = world;
  if (auto applied = ApplySections(doc, next); !applied) return applied;
  world = std::move(next);
  return {};
}

}  // namespace pellora::emulator
