#include "wire/host_port.h"

#include <charconv>

namespace pellora::wire {

std::optional<HostPort> ParseHostPort(std::string_view text, const HostPortRules& rules) {
  HostPort t;
  std::size_t bracket = text.rfind(']');
  std::size_t colon = text.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    if (value == 0 && !rules.listen) return std::nullopt;
    t.port = static_cast<uint16_t>(value);
    text = text.substr(0, colon);
  } else if (rules.default_port) {
    t.port = *rules.default_port;
  } else {
    return std::nullopt;
  }
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.empty() && !rules.listen) return std::nullopt;
  t.host = std::string(text);
  return t;
}

std::string FormatHostPort(const HostPort& target) {
  const bool v6 = target.host.find(':') != std::string::npos;
  return (v6 ? "[" + target.host + "]" : target.host) + ":" + std::to_string(target.port);
}

}  // namespace pellora::wire
