// GET /connections, DELETE /connections[/{id}].

#include <cstdio>

#include "base/utc_time.h"
#include "proxycore/api/resources.h"

namespace pellora::proxycore::api {
namespace {

json::Value MetadataJson(const route::Metadata& m) {
  json::Map out{{"network", m.network},
                {"type", m.type},
                {"sourceIP", m.source_ip},
                {"sourcePort", std::to_string(m.source_port)},
                {"destinationIP", m.destination_ip},
                {"destinationPort", std::to_string(m.destination_port)},
                {"host", m.host},
                {"dnsMode", "normal"},
                {"process", m.process},
                {"processPath", ""},
                {"specialProxy", ""}};
  return out;
}

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(ms % 1000));
  return FormatUtc(t, "%Y-%m-%dT%H:%M:%S") + fraction;
}

Response GetConnections(const runtime::Runtime& rt) {
  json::Value list = json::Value::array();
  for (const auto& c : rt.connections.Live()) {
    json::Map entry{{"id", c->id},
                    {"host", route::DialHost(c->metadata)},
                    {"rule", c->rule},
                    {"rulePayload", c->rule_payload},
                    {"chains", c->chains},
                    {"upload", c->upload.load()},
                    {"download", c->download.load()},
                    {"start", FormatTime(c->start)},
                    {"metadata", MetadataJson(c->metadata)}};
    list.push_back(json::Value(entry));
  }
  json::Map out{{"uploadTotal", rt.connections.upload_total()},
                {"downloadTotal", rt.connections.download_total()},
                {"connections", list}};
  return Json(200, json::Value(out));
}

Response DeleteConnection(runtime::Runtime& rt, const std::string& id) {
  if (!rt.connections.Close(id)) return Message(404, "Connection not found");
  return NoContent();
}

Response DeleteConnections(runtime::Runtime& rt) {
  rt.connections.CloseAll();
  return NoContent();
}

}  // namespace pellora::proxycore::api
