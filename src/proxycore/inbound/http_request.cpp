#include "proxycore/inbound/http_request.h"

#include <strings.h>

#include "proxycore/inbound/hop_by_hop.h"
#include "wire/host_port.h"
#include "wire/url.h"

namespace pellora::proxycore::inbound::http {
namespace {

// A host name fits in 255 bytes.
constexpr std::size_t kHostLimit = 255;

std::string_view NextLine(std::string_view& rest) {
  std::size_t end = rest.find("\r\n");
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  return line;
}

}  // namespace

std::size_t HeadSize(std::string_view data) {
  std::size_t end = data.find("\r\n\r\n");
  return end == std::string_view::npos ? 0 : end + 4;
}

std::optional<ProxyRequest> ParseProxyRequest(std::string_view head) {
  std::string_view rest = head;
  std::string_view line = NextLine(rest);
  std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp1 == sp2) return std::nullopt;
  std::string_view method = line.substr(0, sp1), uri = line.substr(sp1 + 1, sp2 - sp1 - 1),
                   version = line.substr(sp2 + 1);
  if (!version.starts_with("HTTP/1.") || method.empty() || uri.empty()) return std::nullopt;
  ProxyRequest request;
  if (method == "CONNECT") {
    // "host:port": the host carries no path, user or space.
    auto target = wire::ParseHostPort(uri, {});
    if (!target || target->host.size() > kHostLimit || target->host.find_first_of("/@ ") != std::string::npos) {
      return std::nullopt;
    }
    request.connect = true;
    request.target = std::move(*target);
    return request;
  }
  auto url = wire::ParseHttpUrl(uri);
  if (!url || url->tls || url->host.size() > kHostLimit) return std::nullopt;
  request.target = {std::move(url->host), url->port};
  std::string& out = request.upstream_head;
  out.append(method).append(" ").append(url->target).append(" ").append(version).append("\r\n");
  std::string connection;
  for (std::string_view scan = rest; !scan.empty();) {
    std::string_view header = NextLine(scan);
    std::size_t colon = header.find(':');
    if (header.empty()) break;
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    // A folded line continues the field above it; were that field dropped,
    // the fold would join the field before it (Host, Content-Length).
    if (header.front() == ' ' || header.front() == '\t') return std::nullopt;
    if (colon == 10 && strncasecmp(header.data(), "connection", 10) == 0) {
      connection.append(header.substr(colon + 1)).append(",");
    }
  }
  if (NamesFramingField(connection)) return std::nullopt;
  while (!rest.empty()) {
    std::string_view header = NextLine(rest);
    if (header.empty()) break;
    std::size_t colon = header.find(':');
    if (IsHopByHop(header.substr(0, colon), connection)) continue;
    out.append(header).append("\r\n");
  }
  out.append("\r\n");
  return request;
}

}  // namespace pellora::proxycore::inbound::http
