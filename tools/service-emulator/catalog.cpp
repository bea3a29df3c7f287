// The GET side of the service: the country list, the update answer, the
// recommended sites, the downloadable files and the 204 check endpoint.

#include <set>

#include "service.h"

namespace pellora::emulator {
namespace {

Reply FileReply(std::string content_type, std::string body) {
  Reply reply;
  reply.headers = {{"Content-Type", std::move(content_type)}};
  reply.body = std::move(body);
  return reply;
}

std::string Lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += item + "\n";
  return out;
}

}  // namespace

Reply Service::get(const Request& request) {
  const std::string& path = request.path;
  if (path == "/generate_204") return EmptyReply(204);
  if (path == "/api/v1/countries") return countries(request);
  if (path == "/api/v1/update") {
    if (request.QueryValue("platform") != "windows") return ErrorReply(404, "unknown_platform");
    return JsonReply(200, world_.update);
  }
  if (path == "/api/ruapps") return JsonReply(200, {{"recommended_domains", world_.recommended_domains}});
  if (path == "/assets/dns/ad-domains.txt") return FileReply("text/plain; charset=utf-8", Lines(world_.ad_domains));
  if (path == "/assets/halloween/v7.zip") return FileReply("application/zip", world_.decoration_zip);
  return ErrorReply(404, "not_found");
}

// The countries the key can be served in: public pool for an empty or public
// key, every node for a personal key.
Reply Service::countries(const Request& request) {
  const std::string key = request.QueryValue("key").value_or("");
  bool public_pool = true;
  if (!key.empty() && !public_keys_.contains(key)) {
    const AccessKey* entry = findKey(key);
    if (entry == nullptr) return ErrorReply(403, "invalid_key");
    if (entry->disabled) return ErrorReply(403, "key_disabled");
    public_pool = false;
  }
  std::set<std::string> served;
  for (const NodeEntry* node : pool(public_pool)) served.insert(node->country);
  json::Value list = json::Value::array();
  for (const auto& country : world_.countries) {
    std::string code;
    if (auto* v = json::Find(country, "code")) json::Read(*v, code);
    if (served.contains(code)) list.push_back(country);
  }
  return JsonReply(200, {{"countries", list}});
}

}  // namespace pellora::emulator
