/*
 * Answers the emulator's API calls from a World and two maps kept in memory, slot leases by token
 * and public keys. Handle first discards expired leases, then sends GET and HEAD to get and parsed
 * POST bodies through a path table to one handler each. Handlers that need a usable key share the
 * rules in admit, while check and rebind look at the world's key records directly. Bindings are
 * written into those records, so they last as long as the records do.
 */
#include "service.h"

#include "base/token.h"

namespace pellora::emulator {
namespace {

// The intake refuses logs over 1 MiB (the client sends at most 256 KiB of
// bytes, which may grow when broken characters are replaced).
constexpr std::size_t kLogLimit = 1024 * 1024;

json::Value Ok() { return json::Value{{"ok", true}}; }

// A missing member and one of another type both give an empty string, so handlers need only test
// for empty.
std::string StringMember(const json::Value& body, const char* name) {
  std::string out;
  if (auto* v = json::Find(body, name); v && v->is_string()) out = v->get<std::string>();
  return out;
}

}  // namespace

// Once "device" is an object the choice is final: if its "id" is missing the result is empty, even
// when "device_id" is also present.
std::string DeviceIDOf(const json::Value& body) {
  if (auto* device = json::Find(body, "device"); device && device->is_object()) return StringMember(*device, "id");
  return StringMember(body, "device_id");
}

Reply Service::Handle(const Request& request) {
  // Must come before dispatch: a heartbeat that arrives after its lease ran out then finds no slot
  // and gets 404 instead of reviving it.
  dropExpiredSlots();
  if (request.method == "GET" || request.method == "HEAD") return get(request);
  if (request.method != "POST") return ErrorReply(405, "method_not_allowed");
  // The body is checked before the path, so malformed JSON sent to an unknown path answers 400,
  // not 404. Handlers can rely on receiving an object.
  auto body = json::Parse(request.body);
  if (!body || !body->is_object()) return ErrorReply(400, "bad_request");
  return post(request.path, *body);
}

Reply Service::post(const std::string& path, const json::Value& body) {
  using Handler = Reply (Service::*)(const json::Value&);
  // Paths match exactly, and a new POST endpoint needs an entry here. The table is built once, on
  // the first call.
  static const std::map<std::string, Handler> kRoutes = {
      {"/api/v1/pick", &Service::pick},
      {"/api/v1/heartbeat", &Service::heartbeat},
      {"/api/v1/disconnect", &Service::disconnect},
      {"/api/v1/check", &Service::check},
      {"/api/v1/rebind", &Service::rebind},
      {"/api/v1/public/access", &Service::publicAccess},
      {"/api/v1/private/awg", &Service::privateAWG},
      {"/api/v1/winlogs", &Service::logIntake},
      {"/api/v1/crash", &Service::logIntake},
  };
  auto route = kRoutes.find(path);
  if (route == kRoutes.end()) return ErrorReply(404, "not_found");
  return (this->*route->second)(body);
}

// The first match wins if the world lists a key twice. The pointer refers into world_.keys, so it
// must not be kept across a change of that list.
AccessKey* Service::findKey(const std::string& key) {
  for (auto& entry : world_.keys) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

// Public keys are tested first and yield a null record, which callers must check before reading
// it. For the others, disabled is reported ahead of a foreign binding. An unbound key passes from
// any device, and with bind false it stays unbound.
std::variant<Service::Grant, Reply> Service::admit(const std::string& key, const std::string& device_id, bool bind) {
  if (public_keys_.contains(key)) return Grant{nullptr, true};
  AccessKey* entry = key.empty() ? nullptr : findKey(key);
  if (entry == nullptr) return ErrorReply(403, "invalid_key");
  if (entry->disabled) return ErrorReply(403, "key_disabled");
  if (!entry->bound_device.empty() && entry->bound_device != device_id) return ErrorReply(403, "key_bound_other");
  if (bind && entry->bound_device.empty()) entry->bound_device = device_id;
  return Grant{entry, false};
}

void Service::dropExpiredSlots() {
  const auto now = Clock::now();
  std::erase_if(slots_, [now](const auto& item) { return item.second.expires <= now; });
}

// Drops expired slots itself because it can be called without going through Handle.
json::Value Service::Slots() {
  dropExpiredSlots();
  json::Value out = json::Value::array();
  const auto now = Clock::now();
  for (const auto& [token, slot] : slots_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(slot.expires - now).count();
    out.push_back({{"slot_token", token},
                   {"key", slot.key},
                   {"device_id", slot.device_id},
                   {"subscription_id", slot.node_id},
                   {"bytes_up", slot.bytes_up},
                   {"bytes_down", slot.bytes_down},
                   {"expires_in_ms", left}});
  }
  return out;
}

// The token is checked first, then the device, then the counters. Any refusal leaves the slot and
// its expiry as they were.
Reply Service::heartbeat(const json::Value& body) {
  auto slot = slots_.find(StringMember(body, "slot_token"));
  if (slot == slots_.end()) return ErrorReply(404, "slot_not_found");
  if (slot->second.device_id != StringMember(body, "device_id")) return ErrorReply(403, "device_mismatch");
  uint64_t up = 0, down = 0;
  if (!json::Reader(body).Field("bytes_up", up).Field("bytes_down", down).ok()) return ErrorReply(400, "bad_request");
  // The counters replace the earlier values and are not added to them, so 100 followed by 150
  // leaves 150.
  slot->second.bytes_up = up;
  slot->second.bytes_down = down;
  // Counted from now, not from the old expiry: with a 90000 ms TTL, a heartbeat 60 s into the
  // lease moves its end to 150 s.
  slot->second.expires = Clock::now() + world_.slot_ttl;
  return JsonReply(200, Ok());
}

Reply Service::disconnect(const json::Value& body) {
  if (slots_.erase(StringMember(body, "slot_token")) == 0) return ErrorReply(404, "slot_not_found");
  return JsonReply(200, Ok());
}

// Only reports and changes nothing; an unknown key still answers 200, with "exists" false. Public
// access keys are not in the world's list, so they count as unknown here. For a key bound to
// device A and asked about by B, "bound" is false and "bound_other" true.
Reply Service::check(const json::Value& body) {
  const std::string device_id = DeviceIDOf(body);
  const AccessKey* entry = findKey(StringMember(body, "key"));
  json::Value verdict = {{"exists", entry != nullptr},
                         {"disabled", entry && entry->disabled},
                         {"bound", entry && entry->bound_device == device_id},
                         {"vip", entry && entry->vip},
                         {"bound_other", entry && !entry->bound_device.empty() && entry->bound_device != device_id},
                         {"name", entry ? entry->name : ""}};
  return JsonReply(200, verdict);
}

// Moves a key whatever device holds it now; afterwards admit refuses the former device with
// key_bound_other. An empty identifier is rejected because an empty bound_device means unbound.
Reply Service::rebind(const json::Value& body) {
  AccessKey* entry = findKey(StringMember(body, "key"));
  if (entry == nullptr) return ErrorReply(404, "invalid_key");
  if (entry->disabled) return ErrorReply(403, "key_disabled");
  const std::string device_id = DeviceIDOf(body);
  if (device_id.empty()) return ErrorReply(400, "bad_request");
  entry->bound_device = device_id;
  return JsonReply(200, Ok());
}

Reply Service::publicAccess(const json::Value& body) {
  const std::string device_id = StringMember(body, "device_id");
  if (device_id.empty()) return ErrorReply(400, "bad_request");
  const std::string key = "pub-" + Token().substr(0, 24);
  public_keys_[key] = device_id;
  return JsonReply(200, {{"access_key", key}, {"scope", "public"}});
}

// Passes bind as false, so asking for the profile does not tie an unbound key to the device.
Reply Service::privateAWG(const json::Value& body) {
  auto admitted = admit(StringMember(body, "key"), StringMember(body, "device_id"), false);
  if (auto* refused = std::get_if<Reply>(&admitted)) return *refused;
  const Grant& grant = std::get<Grant>(admitted);
  if (grant.key == nullptr || !grant.key->vip) return ErrorReply(403, "not_entitled");
  return JsonReply(200, world_.private_awg);
}

// Serves both the log and crash paths, and checks the upload without storing it. The size is that
// of the decoded string: exactly 1048576 bytes pass, one more answers 413.
Reply Service::logIntake(const json::Value& body) {
  if (StringMember(body, "device_id").empty()) return ErrorReply(400, "bad_request");
  if (StringMember(body, "log").size() > kLogLimit) return ErrorReply(413, "log_too_large");
  return JsonReply(200, Ok());
}

}  // namespace pellora::emulator
