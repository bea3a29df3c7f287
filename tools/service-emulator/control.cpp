// The control area of the emulator, used by tests and the demo over the same
// HTTPS port:
//
//   POST   /_control/reset      back to the start world; no slots, faults, records
//   POST   /_control/fault      order a fault for one path (faults.h)
//   DELETE /_control/faults     clear every fault
//   GET    /_control/requests   recorded requests, oldest first (?path= filters)
//   DELETE /_control/requests   forget the recorded requests
//   POST   /_control/world      replace sections of the world (world.h)
//   GET    /_control/slots      the live slot leases

#include "router.h"

namespace pellora::emulator {
namespace {

json::Value RequestJson(const Request& r) {
  json::Value headers = json::Value::array();
  for (const auto& [name, value] : r.headers) headers.push_back({name, value});
  return {{"method", r.method}, {"target", r.target}, {"path", r.path},
          {"query", r.query},   {"headers", headers}, {"body", r.body}};
}

}  // namespace

json::Value Router::recorded(const std::string& path_filter) const {
  json::Value out = json::Value::array();
  for (const auto& r : recorded_) {
    if (path_filter.empty() || r.path == path_filter) out.push_back(RequestJson(r));
  }
  return out;
}

Reply Router::control(const Request& request) {
  const std::string what = request.method + " " + request.path;
  if (what == "GET /_control/requests") return JsonReply(200, recorded(request.QueryValue("path").value_or("")));
  if (what == "DELETE /_control/requests") {
    recorded_.clear();
    return EmptyReply(204);
  }
  if (what == "GET /_control/slots") return JsonReply(200, service_.Slots());
  if (what == "DELETE /_control/faults") {
    faults_.Clear();
    return EmptyReply(204);
  }
  if (what == "POST /_control/reset") {
    service_ = Service(initial_);
    faults_.Clear();
    recorded_.clear();
    return EmptyReply(204);
  }
  auto body = json::Parse(request.body);
  if (!body) return ErrorReply(400, "invalid JSON");
  if (what == "POST /_control/fault") {
    if (auto added = faults_.Add(*body); !added) return ErrorReply(400, added.error().text());
    return EmptyReply(204);
  }
  if (what == "POST /_control/world") {
    if (auto applied = ApplyWorld(*body, service_.world()); !applied) return ErrorReply(400, applied.error().text());
    return EmptyReply(204);
  }
  return ErrorReply(404, "not_found");
}

}  // namespace pellora::emulator
