// GET /connections, DELETE /connections[/{id}].

#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <utility>

#include "base/utc_time.h"
#include "proxycore/api/resources.h"

namespace pellora::proxycore::api {
namespace {

// The answer is written straight into one string, members in the sorted
// order a json::Map gives: with thousands of connections, building a Value
// first costs an allocation per field.

void AppendMember(std::string_view name, std::string_view value, std::string& out) {
  json::AppendString(name, out);
  out += ':';
  json::AppendString(value, out);
}

void AppendNumber(std::string_view name, uint64_t value, std::string& out) {
  json::AppendString(name, out);
  out += ':';
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// String members, comma-separated.
void AppendMembers(std::initializer_list<std::pair<std::string_view, std::string_view>> members, std::string& out) {
  std::string_view separator;
  for (const auto& [name, value] : members) {
    out += separator;
    AppendMember(name, value, out);
    separator = ",";
  }
}

void AppendMetadata(const route::Metadata& m, std::string& out) {
  const std::string destination_port = std::to_string(m.destination_port);
  const std::string source_port = std::to_string(m.source_port);
  out += '{';
  AppendMembers({{"destinationIP", m.destination_ip},
                 {"destinationPort", destination_port},
                 {"dnsMode", "normal"},
                 {"host", m.host},
                 {"network", m.network},
                 {"process", m.process},
                 {"processPath", ""},
                 {"sourceIP", m.source_ip},
                 {"sourcePort", source_port},
                 {"specialProxy", ""},
                 {"type", m.type}},
                out);
  out += '}';
}

void AppendConnection(const stats::Connection& c, std::string& out) {
  out += "{\"chains\":[";
  for (std::size_t i = 0; i < c.chains.size(); ++i) {
    if (i > 0) out += ',';
    json::AppendString(c.chains[i], out);
  }
  out += "],";
  AppendNumber("download", c.download.load(std::memory_order_relaxed), out);
  out += ',';
  AppendMember("host", route::DialHost(c.metadata), out);
  out += ',';
  AppendMember("id", c.id, out);
  out += ",\"metadata\":";
  AppendMetadata(c.metadata, out);
  out += ',';
  AppendMembers({{"rule", c.rule}, {"rulePayload", c.rule_payload}, {"start", FormatTime(c.start)}}, out);
  out += ',';
  AppendNumber("upload", c.upload.load(std::memory_order_relaxed), out);
  out += '}';
}

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(ms % 1000));
  return FormatUtc(t, "%Y-%m-%dT%H:%M:%S") + fraction;
}

std::string ConnectionsJson(const stats::ConnectionTable& table) {
  constexpr std::size_t kTypicalEntry = 512;
  auto live = table.Live();
  std::string out;
  out.reserve(64 + live.size() * kTypicalEntry);
  out += "{\"connections\":[";
  for (std::size_t i = 0; i < live.size(); ++i) {
    if (i > 0) out += ',';
    AppendConnection(*live[i], out);
  }
  out += "],";
  AppendNumber("downloadTotal", table.download_total(), out);
  out += ',';
  AppendNumber("uploadTotal", table.upload_total(), out);
  out += '}';
  return out;
}

Response GetConnections(const runtime::Runtime& rt) { return Response{200, ConnectionsJson(rt.connections)}; }

Response DeleteConnection(runtime::Runtime& rt, const std::string& id) {
  if (!rt.connections.Close(id)) return Message(404, "Connection not found");
  return NoContent();
}

Response DeleteConnections(runtime::Runtime& rt) {
  rt.connections.CloseAll();
  return NoContent();
}

}  // namespace pellora::proxycore::api
