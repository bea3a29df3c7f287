#include "desktop/connectivity_check.h"

#include <chrono>
#include <string>

#include "base/http_client.h"
#include "endpoints/endpoints.h"

namespace pellora::desktop {
namespace {

using namespace std::chrono_literals;

constexpr auto kRequestLimit = 10s;
constexpr auto kPassWindow = 12s;
constexpr auto kPassPause = 500ms;
constexpr std::size_t kFailureTextBytes = 120;

constexpr int kNoContent = 204;

}  // namespace

Result<> CheckConnectivity(const Context& ctx, uint16_t mixedPort, const cores::Controller& controller) {
  // A client of its own: its connections close when it goes away.
  http::Client client;
  http::Request request;
  request.timeout = kRequestLimit;
  request.max_body = 4096;
  request.proxy = http::ProxyUse::kExplicit;
  request.proxy_url = "http://127.0.0.1:" + std::to_string(mixedPort);
  request.ca_file = endpoints::TrustedCAFile();

  const auto deadline = std::chrono::steady_clock::now() + kPassWindow;
  std::string last = "no attempt";
  do {
    for (const auto& url : endpoints::ConnectivityCheckURLs()) {
      request.url = url;
      auto answer = client.Do(ctx, request);
      if (!answer) {
        last = answer.error().text().substr(0, kFailureTextBytes);
      } else if (answer->status == kNoContent) {
        return {};
      } else {
        last = "status " + std::to_string(answer->status);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (auto paused = ctx.Sleep(kPassPause); !paused) return paused;
  } while (std::chrono::steady_clock::now() < deadline);
  const char* core = controller.Traffic(ctx) ? "core alive" : "core dead";
  return Fail("tunnel HTTPS check failed: " + last + " (" + core + ")");
}

}  // namespace pellora::desktop
