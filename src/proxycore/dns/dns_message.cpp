#include "proxycore/dns/dns_message.h"

#include <arpa/inet.h>

namespace pellora::proxycore::dns {
namespace {

uint16_t Get16(std::string_view m, std::size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(m[at]) << 8) | static_cast<uint8_t>(m[at + 1]));
}

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

// Skips a possibly compressed name; nullopt when it runs past the end.
std::optional<std::size_t> SkipName(std::string_view m, std::size_t at) {
  for (int labels = 0; labels < 128; ++labels) {
    if (at >= m.size()) return std::nullopt;
    uint8_t len = static_cast<uint8_t>(m[at]);
    if (len == 0) return at + 1;
    if ((len & 0xc0) == 0xc0) return at + 2 <= m.size() ? std::optional(at + 2) : std::nullopt;
    if ((len & 0xc0) != 0) return std::nullopt;
    at += 1 + len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> BuildQuery(uint16_t id, std::string_view name, uint16_t type) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return std::nullopt;
  std::string out;
  Put16(out, id);
  Put16(out, 0x0100);
  Put16(out, 1);
  out.append(6, '\0');
  while (!name.empty()) {
    std::size_t dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return std::nullopt;
    out.push_back(static_cast<char>(label.size()));
    out.append(label);
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (dot != std::string_view::npos && name.empty()) return std::nullopt;
  }
  out.push_back('\0');
  Put16(out, type);
  Put16(out, 1);
  return out;
}

std::optional<Question> ParseQuestion(std::string_view m) {
  if (m.size() < 12 || (static_cast<uint8_t>(m[2]) & 0x80) != 0 || Get16(m, 4) < 1) return std::nullopt;
  Question q;
  q.id = Get16(m, 0);
  std::size_t at = 12;
  while (true) {
    if (at >= m.size()) return std::nullopt;
    uint8_t len = static_cast<uint8_t>(m[at]);
    if (len == 0) break;
    if ((len & 0xc0) != 0 || at + 1 + len > m.size()) return std::nullopt;
    if (!q.name.empty()) q.name.push_back('.');
    for (char c : m.substr(at + 1, len)) q.name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    at += 1 + len;
  }
  if (at + 5 > m.size() || q.name.size() > 253) return std::nullopt;
  q.type = Get16(m, at + 1);
  q.end = at + 5;
  return q;
}

std::optional<Answer> ParseAnswer(std::string_view m, uint16_t id) {
  if (m.size() < 12 || Get16(m, 0) != id || (static_cast<uint8_t>(m[2]) & 0x80) == 0) return std::nullopt;
  Answer answer;
  answer.rcode = static_cast<uint8_t>(m[3]) & 0x0f;
  std::size_t at = 12;
  for (uint16_t i = 0, n = Get16(m, 4); i < n; ++i) {
    auto end = SkipName(m, at);
    if (!end || *end + 4 > m.size()) return std::nullopt;
    at = *end + 4;
  }
  bool first = true;
  for (uint16_t i = 0, n = Get16(m, 6); i < n; ++i) {
    auto end = SkipName(m, at);
    if (!end || *end + 10 > m.size()) return std::nullopt;
    uint16_t type = Get16(m, *end), length = Get16(m, *end + 8);
    uint32_t ttl = (static_cast<uint32_t>(Get16(m, *end + 4)) << 16) | Get16(m, *end + 6);
    std::size_t data = *end + 10;
    if (data + length > m.size()) return std::nullopt;
    char text[INET6_ADDRSTRLEN];
    if ((type == kTypeA && length == 4) || (type == kTypeAAAA && length == 16)) {
      inet_ntop(type == kTypeA ? AF_INET : AF_INET6, m.data() + data, text, sizeof text);
      answer.addresses.emplace_back(text);
      answer.ttl = first ? ttl : std::min(answer.ttl, ttl);
      first = false;
    }
    at = data + length;
  }
  return answer;
}

std::string BuildResponse(std::string_view query, const Question& q, const std::vector<std::string>& ipv4, uint32_t ttl,
                          uint8_t rcode) {
  std::string out;
  Put16(out, q.id);
  Put16(out, static_cast<uint16_t>(0x8180 | rcode));  // response, RD and RA set
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(ipv4.size()));
  out.append(4, '\0');
  out.append(query.substr(12, q.end - 12));
  for (const std::string& a : ipv4) {
    Put16(out, 0xc00c);  // the question's name
    Put16(out, kTypeA);
    Put16(out, 1);
    Put16(out, static_cast<uint16_t>(ttl >> 16));
    Put16(out, static_cast<uint16_t>(ttl & 0xffff));
    Put16(out, 4);
    out.append(a);
  }
  return out;
}

}  // namespace pellora::proxycore::dns
