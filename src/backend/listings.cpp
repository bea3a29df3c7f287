// The GET calls: the country list, the update answer and the recommended
// sites.

#include "backend/client.h"
#include "base/query_escape.h"

namespace pellora::backend {
namespace {

// The update answer: a generic object; a JSON null reads as an empty one.
struct UpdateAnswer {
  json::Value object = json::Value::object();
};

bool Read(const json::Value& in, UpdateAnswer& out) {
  if (in.is_null()) return true;
  if (!in.is_object()) return false;
  out.object = in;
  return true;
}

}  // namespace

Result<std::vector<Country>> Client::Countries(const Context& ctx, const std::string& key) const {
  auto list = get<CountryList>(ctx, "/api/v1/countries?key=" + QueryEscape(key));
  if (!list) return Fail(list.error());
  return std::move(list->Countries);
}

Result<json::Value> Client::WindowsUpdate(const Context& ctx, const std::string& app_version) const {
  auto answer = get<UpdateAnswer>(ctx, "/api/v1/update?platform=windows&app_version=" + QueryEscape(app_version));
  if (!answer) return Fail(answer.error());
  return std::move(answer->object);
}

Result<std::vector<std::string>> Client::RecommendedSites(const Context& ctx) const {
  auto list = get<RecommendedList>(ctx, "/api/ruapps");
  if (!list) return Fail(list.error());
  return std::move(list->Domains);
}

}  // namespace pellora::backend
