// Node configurations from arbitrary text: DecodeConfig and MihomoConfig must
// not crash, a translated configuration must read back as a JSON object, and
// the runtime configuration (rule mode, no TUN) must succeed exactly when the
// pick's own configuration translates.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "cores/outbound_translation.h"
#include "cores/runtime_config.h"
#include "platform/decode_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  (void)pellora::platform::DecodeConfig(text);
  (void)pellora::cores::configServers(text);
  const std::string secret(24, 's');
  auto translated = pellora::cores::MihomoConfig(text, secret, size % 2 == 0);
  if (translated) {
    auto back = pellora::json::Parse(*translated);
    if (!back || !back->is_object()) std::abort();
  }

  pellora::platform::Pick pick;
  pick.ID = "a";
  pick.Protocol = "trojan";
  pick.Config = text;
  pick.Nodes = {{"a", "", text, {}}, {"b", "", text, {}}};
  pellora::cores::RuntimeOptions options;
  options.MixedPort = 1;
  options.ControllerPort = 2;
  options.Secret = secret;
  options.Adapter = "PelloraVPN";
  auto never = [](const pellora::Context&, std::string_view) { return std::vector<std::string>{}; };
  auto runtime = pellora::cores::RuntimeConfig(pellora::Context::Background(), pick, options, never);
  if (runtime.has_value() != translated.has_value()) std::abort();
  return 0;
}
