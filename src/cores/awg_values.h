#pragma once

// Value rules of an AmneziaWG profile: keys, the peer endpoint, booleans.

#include <optional>
#include <string>
#include <string_view>

namespace pellora::cores {

// A 32-byte key given as hexadecimal (either case) or as standard base64
// with padding; nullopt for anything else.
std::optional<std::string> DecodeAwgKey(std::string_view value);

struct AwgEndpoint {
  std::string host;  // without the brackets of an IPv6 address
  std::string port;  // decimal, 1..65535
};

// host:port, with an IPv6 host in square brackets; port 1..65535; the host
// non-empty without blanks or brackets. A host name is allowed. nullopt for
// anything else.
std::optional<AwgEndpoint> SplitAwgEndpoint(std::string_view value);
bool ValidAwgEndpoint(std::string_view value);

// "on"/"true" and "off"/"false" in any letter case.
std::optional<bool> ParseAwgBoolean(std::string_view value);

}  // namespace pellora::cores
