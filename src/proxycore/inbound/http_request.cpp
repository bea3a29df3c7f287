#include "proxycore/inbound/http_request.h"

#include <strings.h>

#include "proxycore/inbound/hop_by_hop.h"
#include "wire/host_port.h"

namespace pellora::proxycore::inbound::http {
namespace {

// A request's "host[:port]": a host name fits in 255 bytes and carries no
// path, user or space.
std::optional<net::Target> ParseAuthority(std::string_view authority, uint16_t default_port) {
  auto t = wire::ParseHostPort(authority, default_port);
  if (!t || t->host.size() > 255 || t->host.find_first_of("/@ ") != std::string::npos) return std::nullopt;
  return t;
}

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
    auto target = ParseAuthority(uri, 0);
    if (!target || target->port == 0) return std::nullopt;
    request.connect = true;
    request.target = std::move(*target);
    return request;
  }
  if (!uri.starts_with("http://")) return std::nullopt;
  uri.remove_prefix(7);
  std::size_t path = uri.find_first_of("/?");
  auto target = ParseAuthority(uri.substr(0, path), 80);
  if (!target) return std::nullopt;
  request.target = std::move(*target);
  std::string origin = path == std::string_view::npos ? "/" : std::string(uri.substr(path));
  if (origin.front() == '?') origin.insert(0, "/");
  std::string& out = request.upstream_head;
  out.append(method).append(" ").append(origin).append(" ").append(version).append("\r\n");
  std::string connection;
  for (std::string_view scan = rest; !scan.empty();) {
    std::string_view header = NextLine(scan);
    std::size_t colon = header.find(':');
    if (header.empty()) break;
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    if (colon == 10 && strncasecmp(header.data(), "connection", 10) == 0) {
      connection.append(header.substr(colon + 1)).append(",");
    }
  }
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
