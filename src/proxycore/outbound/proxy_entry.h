#pragma once

// The members every "proxies" entry has: "name", "type", "server", "port",
// "udp", plus string readers for the protocol members.

#include <optional>
#include <string>

#include "base/json.h"
#include "proxycore/outbound/outbound.h"

namespace pellora::proxycore::outbound {

struct ProxyEntry {
  std::string name;
  std::string type;
  std::string server;
  uint16_t port = 0;
  bool udp = false;
};

// Fails with a short reason when "server" or "port" is unusable.
Result<ProxyEntry> ReadProxyEntry(const json::Value& proxy);

// A string member, or "" when absent, null or not a string.
std::string StringMember(const json::Value& object, std::string_view name);

// A 16-byte user id from its text form (8-4-4-4-12 hex digits, dashes
// optional); nullopt when malformed.
std::optional<std::string> ParseUuid(std::string_view text);

}  // namespace pellora::proxycore::outbound
