#include "proxycore/inbound/hop_by_hop.h"

#include <strings.h>

#include <array>

namespace pellora::proxycore::inbound::http {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr std::array<std::string_view, 3> kFraming = {"content-length", "transfer-encoding", "host"};

bool IsFramingField(std::string_view name) {
  for (std::string_view framing : kFraming) {
    if (SameName(name, framing)) return true;
  }
  return false;
}

// Calls `visit` with each name the Connection values list; stops at the
// first for which it returns true, and returns whether one did.
template <class Visit>
bool AnyListed(std::string_view connection, Visit visit) {
  while (!connection.empty()) {
    std::size_t comma = connection.find(',');
    if (visit(Trim(connection.substr(0, comma)))) return true;
    connection = comma == std::string_view::npos ? std::string_view() : connection.substr(comma + 1);
  }
  return false;
}

}  // namespace

bool NamesFramingField(std::string_view connection) { return AnyListed(connection, IsFramingField); }

bool IsHopByHop(std::string_view name, std::string_view connection) {
  static constexpr std::array<std::string_view, 9> kFixed = {
      "connection", "keep-alive", "proxy-connection", "proxy-authorization",      "proxy-authenticate",
      "te",         "trailer",    "upgrade",          "proxy-authentication-info"};
  for (std::string_view fixed : kFixed) {
    if (SameName(name, fixed)) return true;
  }
  if (IsFramingField(name)) return false;
  return AnyListed(connection, [name](std::string_view listed) { return SameName(name, listed); });
}

}  // namespace pellora::proxycore::inbound::http
