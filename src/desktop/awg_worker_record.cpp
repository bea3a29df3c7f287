#include "desktop/awg_worker_record.h"

#include "base/json.h"
#include "cores/ascii_text.h"
#include "cores/awg_values.h"

namespace pellora::desktop {
namespace {

constexpr std::string_view kEndpointKey = "endpoint=";

}  // namespace

std::string WorkerRecordLine(const WorkerRecord& r) {
  json::Map record{{"address", r.Address}, {"mtu", r.MTU},   {"password", r.Password},
                   {"port", r.Port},       {"uapi", r.UAPI}, {"dns", nullptr}};
  if (r.DNS) record["dns"] = *r.DNS;
  return json::Write(json::Value(record)) + "\n";
}

Result<ResolvedUapi> ResolveUapiEndpoint(const Context& ctx, std::string_view uapi,
                                         const cores::HostResolver& resolve) {
  ResolvedUapi out;
  std::size_t start = 0;
  while (start <= uapi.size()) {
    std::size_t end = uapi.find('\n', start);
    if (end == std::string_view::npos) end = uapi.size();
    std::string_view line = uapi.substr(start, end - start);
    if (start > 0) out.uapi += '\n';
    if (line.starts_with(kEndpointKey) && out.endpoint.empty()) {
      auto endpoint = cores::SplitAwgEndpoint(line.substr(kEndpointKey.size()));
      if (!endpoint) return Fail("AWG endpoint invalid");
      auto addresses = resolve(ctx, endpoint->host);
      if (addresses.empty()) return Fail("AWG endpoint DNS failed");
      out.endpoint = addresses.front();
      const bool v6 = out.endpoint.find(':') != std::string::npos;
      out.uapi += std::string(kEndpointKey) + (v6 ? "[" + out.endpoint + "]" : out.endpoint) + ":" + endpoint->port;
    } else {
      out.uapi += line;
    }
    start = end + 1;
  }
  return out;
}

bool IsWorkerReady(std::string_view firstOutput) {
  const auto newline = firstOutput.find('\n');
  if (newline == std::string_view::npos || newline >= kWorkerReadyLimit) return false;
  return cores::TrimSpace(firstOutput.substr(0, newline)) == kWorkerReadyLine;
}

}  // namespace pellora::desktop
