// GET /rules.

#include "proxycore/api/resources.h"

namespace pellora::proxycore::api {

Response GetRules(const runtime::Runtime& rt) {
  json::Value list = json::Value::array();
  for (const route::Rule& rule : rt.router.rules()) {
    json::Map entry{
        {"type", std::string(route::TypeName(rule.type))}, {"payload", rule.payload}, {"proxy", rule.policy}};
    list.push_back(json::Value(entry));
  }
  return Json(200, json::Value(json::Map{{"rules", list}}));
}

}  // namespace pellora::proxycore::api
