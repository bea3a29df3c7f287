#include "proxycore/outbound/proxy_entry.h"

#include <cmath>

#include "base/hex.h"

namespace pellora::proxycore::outbound {

std::string StringMember(const json::Value& object, std::string_view name) {
  const json::Value* member = json::Find(object, name);
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

Result<ProxyEntry> ReadProxyEntry(const json::Value& proxy) {
  ProxyEntry entry;
  entry.name = StringMember(proxy, "name");
  entry.type = StringMember(proxy, "type");
  entry.server = StringMember(proxy, "server");
  if (entry.server.empty() || entry.server.find_first_of("\r\n /") != std::string::npos) {
    return Fail("server is missing or malformed");
  }
  const json::Value* port = json::Find(proxy, "port");
  double number = 0;
  if (port && port->is_number()) {
    number = port->get<double>();
  } else if (port && port->is_string()) {
    // Hand-written configurations often quote the port.
    const std::string& text = port->get_ref<const std::string&>();
    if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos) {
      number = std::stod(text);
    }
  }
  if (number < 1 || number > 65535) return Fail("port is missing or out of range");
  entry.port = static_cast<uint16_t>(std::floor(number));
  if (const json::Value* udp = json::Find(proxy, "udp"); udp && udp->is_boolean()) entry.udp = udp->get<bool>();
  return entry;
}

std::optional<std::string> ParseUuid(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != '-') digits.push_back(c);
  }
  if (digits.size() != 32) return std::nullopt;
  return HexDecode(digits);
}

}  // namespace pellora::proxycore::outbound
