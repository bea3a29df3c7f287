#include "winhost/posix/gnome_proxy_mapping.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace pellora::winhost {
namespace {

constexpr std::array<std::string_view, 3> kLocalEntries = {"localhost", "127.0.0.0/8", "::1"};
constexpr std::string_view kLocal = "<local>";

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// "host", "host:port" or "[v6]:port".
std::optional<GnomeProxyHost> ParseHostPort(std::string_view text) {
  std::string_view host = text;
  std::string_view port;
  if (text.starts_with('[')) {
    auto close = text.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    auto rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty() || host.find(';') != std::string_view::npos) return std::nullopt;
  GnomeProxyHost out{std::string(host), 0};
  if (!port.empty() || text.ends_with(':')) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
    if (ec != std::errc() || end != port.data() + port.size() || out.port < 1 || out.port > 65535) {
      return std::nullopt;
    }
  }
  return out;
}

std::string FormatHostPort(const GnomeProxyHost& h) {
  if (h.host.empty()) return "";
  const bool bracket = h.host.find(':') != std::string::npos || h.host.starts_with('[');
  std::string host = bracket ? "[" + h.host + "]" : h.host;
  return h.port > 0 ? host + ":" + std::to_string(h.port) : host;
}

bool SetServer(std::string_view server, GnomeProxySettings& out) {
  if (server.find('=') == std::string_view::npos) {
    if (server.empty()) return true;
    auto host = ParseHostPort(server);
    if (!host) return false;
    out.http = out.https = *host;
    return true;
  }
  for (auto item : Split(server, ';')) {
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    auto host = ParseHostPort(item.substr(eq + 1));
    if (!host) return false;
    auto scheme = item.substr(0, eq);
    if (scheme == "http")
      out.http = *host;
    else if (scheme == "https")
      out.https = *host;
    else if (scheme == "ftp")
      out.ftp = *host;
    else if (scheme == "socks")
      out.socks = *host;
    else
      return false;
  }
  return true;
}

std::string ServerOf(const GnomeProxySettings& s) {
  const std::string http = FormatHostPort(s.http), https = FormatHostPort(s.https);
  const std::string ftp = FormatHostPort(s.ftp), socks = FormatHostPort(s.socks);
  if (http == https && ftp.empty() && socks.empty() && http.find('=') == std::string::npos) return http;
  std::string out;
  for (const auto& [name, value] : {std::pair{"http", &http}, {"https", &https}, {"ftp", &ftp}, {"socks", &socks}}) {
    if (value->empty()) continue;
    if (!out.empty()) out += ';';
    out += std::string(name) + "=" + *value;
  }
  return out;
}

std::vector<std::string> IgnoreHostsOf(std::string_view bypass) {
  std::vector<std::string> hosts;
  for (auto item : Split(bypass, ';')) {
    if (item == kLocal)
      hosts.insert(hosts.end(), kLocalEntries.begin(), kLocalEntries.end());
    else if (!item.empty())
      hosts.emplace_back(item);
  }
  return hosts;
}

std::string BypassOf(const std::vector<std::string>& hosts) {
  std::string out;
  for (std::size_t i = 0; i < hosts.size();) {
    if (!out.empty()) out += ';';
    if (hosts.size() - i >= kLocalEntries.size() &&
        std::equal(kLocalEntries.begin(), kLocalEntries.end(), hosts.begin() + i)) {
      out += kLocal;
      i += kLocalEntries.size();
    } else {
      out += hosts[i++];
    }
  }
  return out;
}

}  // namespace

std::optional<GnomeProxySettings> ToGnome(const ProxyState& state) {
  GnomeProxySettings out;
  if (state.Flags & kProxyTypeProxy)
    out.mode = "manual";
  else if (state.Flags & (kProxyTypeAutoURL | kProxyTypeAutoDetect))
    out.mode = "auto";
  if (!SetServer(state.Server, out)) return std::nullopt;
  out.ignoreHosts = IgnoreHostsOf(state.Bypass);
  out.autoconfigUrl = state.AutoURL;
  return out;
}

ProxyState FromGnome(const GnomeProxySettings& s) {
  ProxyState state;
  state.Flags = kProxyTypeDirect;
  if (s.mode == "manual") state.Flags |= kProxyTypeProxy;
  if (s.mode == "auto") state.Flags |= s.autoconfigUrl.empty() ? kProxyTypeAutoDetect : kProxyTypeAutoURL;
  state.Server = ServerOf(s);
  state.Bypass = BypassOf(s.ignoreHosts);
  state.AutoURL = s.autoconfigUrl;
  return state;
}

}  // namespace pellora::winhost
