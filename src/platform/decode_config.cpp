#include "platform/decode_config.h"

namespace pellora::platform {

Result<json::Value> DecodeConfig(std::string_view text) {
  auto parsed = json::Parse(text);
  if (!parsed) return Fail(parsed.error());
  if (parsed->is_null()) return json::Value::object();
  if (!parsed->is_object()) return Fail("config is not a JSON object");

  auto outbounds = parsed->find("outbounds");
  if (outbounds != parsed->end() && outbounds->is_array()) {
    for (const auto& outbound : *outbounds) {
      if (!outbound.is_object()) continue;
      auto server = outbound.find("server");
      if (server != outbound.end() && !server->is_null()) return outbound;
    }
  }
  return std::move(*parsed);
}

}  // namespace pellora::platform
