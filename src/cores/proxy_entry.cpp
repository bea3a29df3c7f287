/*
 * Maps a generic outbound object to the member names the core expects in a proxy entry. ProxyEntry
 * starts with the common members, then AddProtocol, AddTransport and AddTls each add their part to
 * the same map. The first two can fail, and their error ends the translation; AddTls just adds
 * nothing when TLS is not enabled. Values pass from outbound to entry mostly through CopiedValue,
 * which also normalises whole numbers.
 */
#include "cores/proxy_entry.h"

#include <cmath>

namespace pellora::cores {
namespace {

// Members of the generic outbound object are looked up by their exact name.
const json::Value* Member(const json::Value* object, std::string_view name) {
  // Accepting null and non-objects lets lookups be nested, as in Member(Member(tls, "utls"),
  // "fingerprint"): a gap at any level comes out as nullptr.
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

// A member holding JSON null counts as missing, so it fails the required-member checks.
bool PresentNotNull(const json::Value* v) { return v != nullptr && !v->is_null(); }
// Takes the JSON boolean alone: 1 and "true" count as not enabled.
bool IsTrue(const json::Value* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }
std::string StringOf(const json::Value* v) { return v != nullptr && v->is_string() ? v->get<std::string>() : ""; }

// Shared by vless and vmess. The uuid is required but its type is not tested; "flow" is written
// only when it is a non-empty string, so no empty member reaches the core.
Result<> AddIdentity(const json::Value& outbound, json::Map& entry) {
  const json::Value* uuid = Member(&outbound, "uuid");
  if (!PresentNotNull(uuid)) return Fail("missing identity");
  entry["uuid"] = CopiedValue(uuid);
  if (auto flow = StringOf(Member(&outbound, "flow")); !flow.empty()) entry["flow"] = flow;
  return {};
}

Result<> AddMieru(const json::Value& outbound, json::Map& entry) {
  const json::Value* username = Member(&outbound, "username");
  const json::Value* password = Member(&outbound, "password");
  if (!PresentNotNull(username) || !PresentNotNull(password)) return Fail("missing Mieru credentials");
  const json::Value* transport = Member(&outbound, "transport");
  // The comparison is case-sensitive, so "tcp" is refused. A missing transport, or one that is not
  // a string, passes, and the entry says "TCP" either way.
  if (transport != nullptr && transport->is_string() && transport->get<std::string>() != "TCP") {
    return Fail("unsupported Mieru transport");
  }
  entry["username"] = CopiedValue(username);
  entry["password"] = CopiedValue(password);
  entry["transport"] = "TCP";
  entry["multiplexing"] = "MULTIPLEXING_LOW";
  return {};
}

Result<> AddProtocol(const std::string& type, const json::Value& outbound, json::Map& entry) {
  // A member missing from the outbound is written as null, not left out, because CopiedValue turns
  // nullptr into JSON null. Protocols using this helper thus do not fail here for a missing
  // password.
  auto copy = [&](const char* to, const char* from) { entry[to] = CopiedValue(Member(&outbound, from)); };
  if (type == "vless") return AddIdentity(outbound, entry);
  if (type == "vmess") {
    if (auto identity = AddIdentity(outbound, entry); !identity) return identity;
    copy("alterId", "alter_id");
    entry["cipher"] = "auto";
  } else if (type == "trojan" || type == "hysteria2") {
    copy("password", "password");
  } else if (type == "tuic") {
    copy("password", "password");
    copy("uuid", "uuid");
  } else if (type == "mieru") {
    return AddMieru(outbound, entry);
  } else if (type == "shadowsocks") {
    // Replaces the type ProxyEntry wrote, since the core's name for this protocol is "ss".
    entry["type"] = "ss";
    copy("cipher", "method");
    copy("password", "password");
  } else {
    return Fail("unsupported protocol (adapter required)");
  }
  return {};
}

Result<> AddTransport(const json::Value& outbound, json::Map& entry) {
  const json::Value* transport = Member(&outbound, "transport");
  // Mieru gives its transport as a string, which AddMieru has already handled; that form adds
  // nothing here.
  if (transport == nullptr || !transport->is_object()) return {};
  const json::Value* type = Member(transport, "type");
  if (!PresentNotNull(type)) return {};
  if (!type->is_string()) return Fail("unsupported transport");
  auto option = [&](const char* name) { return CopiedValue(Member(transport, name)); };
  const auto& kind = type->get_ref<const std::string&>();
  // Plain TCP is the default, so neither "network" nor an options member is written for it.
  if (kind.empty() || kind == "tcp") return {};
  if (kind == "ws") {
    entry["ws-opts"] = json::Map{{"headers", option("headers")}, {"path", option("path")}};
  } else if (kind == "grpc") {
    entry["grpc-opts"] = json::Map{{"grpc-service-name", option("service_name")}};
  } else if (kind == "xhttp") {
    entry["xhttp-opts"] = json::Map{{"host", option("host")}, {"mode", option("mode")}, {"path", option("path")}};
  } else {
    return Fail("unsupported transport");
  }
  entry["network"] = kind;
  return {};
}

void AddTls(const std::string& type, const json::Value& outbound, json::Map& entry) {
  const json::Value* tls = Member(&outbound, "tls");
  if (!IsTrue(Member(tls, "enabled"))) return;
  entry["tls"] = true;
  entry["servername"] = CopiedValue(Member(tls, "server_name"));
  if (type == "trojan" || type == "hysteria2" || type == "tuic") entry["sni"] = entry["servername"];
  // Written for every entry with TLS, whatever the outbound says, so certificate checking stays
  // on.
  entry["skip-cert-verify"] = false;
  if (const json::Value* fingerprint = Member(Member(tls, "utls"), "fingerprint"); PresentNotNull(fingerprint)) {
    entry["client-fingerprint"] = CopiedValue(fingerprint);
  }
  // Reality options are read inside the enabled TLS object; with TLS off, the return above skips
  // them.
  const json::Value* reality = Member(tls, "reality");
  if (IsTrue(Member(reality, "enabled"))) {
    entry["reality-opts"] = json::Map{{"public-key", CopiedValue(Member(reality, "public_key"))},
                                      {"short-id", CopiedValue(Member(reality, "short_id"))}};
  }
}

}  // namespace

// The name "PROXY" is the target the routing rules use, as in "MATCH,PROXY"; changing it here
// means changing those rules too.
json::Value SelectGroup(json::Value members) {
  return json::Map{{"name", "PROXY"}, {"type", "select"}, {"proxies", std::move(members)}};
}

json::Value CopiedValue(const json::Value* v) {
  if (v == nullptr) return nullptr;
  if (v->is_number_float()) {
    double d = v->get<double>();
    // 443.0 becomes 443, while 0.5 is kept as it is. The limit lies below the int64 maximum of
    // about 9.22e18, so the cast cannot overflow, and infinity fails it.
    if (std::trunc(d) == d && std::fabs(d) < 9.0e18) return static_cast<int64_t>(d);
    return *v;
  }
  // Arrays and objects are copied whole, then each element is replaced by its normalised copy, so
  // nested numbers are converted at any depth.
  if (v->is_array() || v->is_object()) {
    json::Value out = *v;
    for (auto& item : out) item = CopiedValue(&item);
    return out;
  }
  return *v;
}

Result<json::Map> ProxyEntry(const json::Value& outbound, const std::string& server, int port) {
  std::string type = StringOf(Member(&outbound, "type"));
  json::Map entry{{"name", "node"}, {"type", type}, {"server", server}, {"port", port}, {"udp", true}};
  if (auto protocol = AddProtocol(type, outbound, entry); !protocol) return Fail(protocol.error());
  if (auto transport = AddTransport(outbound, entry); !transport) return Fail(transport.error());
  // Gets the outbound's own type name, not entry["type"], which AddProtocol may have rewritten.
  AddTls(type, outbound, entry);
  return entry;
}

}  // namespace pellora::cores
