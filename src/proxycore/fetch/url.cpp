#include "proxycore/fetch/http_fetch.h"
#include "wire/host_port.h"

namespace pellora::proxycore::fetch {

namespace {

// The target is a parameter of this coroutine, so it lives in its frame
// while the outbound dials.
asio::awaitable<std::unique_ptr<net::Stream>> Dial(Outbound* outbound, net::Target target, error_code& ec) {
  co_return co_await outbound->DialTcp(target, ec);
}

}  // namespace

DialFunction DialThrough(Outbound& outbound) {
  return [o = &outbound](net::Target target, error_code& ec) { return Dial(o, std::move(target), ec); };
}

std::optional<Url> ParseUrl(std::string_view text) {
  Url url;
  if (text.starts_with("https://")) {
    url.tls = true;
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  std::size_t slash = text.find_first_of("/?");
  std::string_view authority = text.substr(0, slash);
  url.target = slash == std::string_view::npos ? "/" : std::string(text.substr(slash));
  if (url.target.front() == '?') url.target.insert(0, "/");
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  auto host_port = wire::ParseHostPort(authority, url.tls ? 443 : 80);
  if (!host_port) return std::nullopt;
  url.host = std::move(host_port->host);
  url.port = host_port->port;
  for (char c : url.target) {
    if (c == ' ' || c == '\r' || c == '\n') return std::nullopt;
  }
  return url;
}

}  // namespace pellora::proxycore::fetch
