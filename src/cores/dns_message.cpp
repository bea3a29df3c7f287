#include "cores/dns_message.h"

#include <array>

#include "cores/ascii_text.h"
#include "cores/ip_address.h"
#include "cores/public_ipv4.h"

namespace pellora::cores {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kMaxLabelBytes = 63;
constexpr uint16_t kTypeA = 1;

uint8_t Byte(std::string_view m, std::size_t i) { return static_cast<uint8_t>(m[i]); }
uint16_t Word(std::string_view m, std::size_t i) { return static_cast<uint16_t>(Byte(m, i) << 8 | Byte(m, i + 1)); }

void PutWord(std::string& out, uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
}

// Advances `pos` past the name that starts there; false when the name runs
// past the end of the message. A compression pointer ends the name.
bool SkipName(std::string_view m, std::size_t& pos) {
  while (true) {
    if (pos >= m.size()) return false;
    uint8_t length = Byte(m, pos);
    if (length == 0) {
      pos += 1;
      return true;
    }
    if ((length & 0xC0) == 0xC0) {
      pos += 2;
      return true;
    }
    pos += length + 1;
  }
}

}  // namespace

std::optional<std::string> dnsQuery(std::string_view name, uint16_t id) {
  std::string out;
  PutWord(out, id);
  PutWord(out, 0x0100);  // standard query, recursion desired
  PutWord(out, 1);       // one question, no other records
  PutWord(out, 0);
  PutWord(out, 0);
  PutWord(out, 0);
  while (true) {
    auto dot = name.find('.');
    auto label = name.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabelBytes) return std::nullopt;
    out += static_cast<char>(label.size());
    out += label;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  out += '\0';
  PutWord(out, kTypeA);
  PutWord(out, 1);  // class IN
  return out;
}

std::vector<std::string> dnsParseA(std::string_view m) {
  if (m.size() < kHeaderBytes || (Byte(m, 2) & 0x80) == 0) return {};
  uint16_t questions = Word(m, 4);
  uint16_t answers = Word(m, 6);
  std::size_t pos = kHeaderBytes;
  for (uint16_t i = 0; i < questions; ++i) {
    if (!SkipName(m, pos)) return {};
    pos += 4;  // type and class
  }
  std::vector<std::string> found;
  for (uint16_t i = 0; i < answers; ++i) {
    if (!SkipName(m, pos) || pos + 10 > m.size()) return {};
    uint16_t type = Word(m, pos);
    uint16_t length = Word(m, pos + 8);
    pos += 10;
    if (pos + length > m.size()) return {};
    if (type == kTypeA && length == 4) {
      std::string address = FormatIPv4({Byte(m, pos), Byte(m, pos + 1), Byte(m, pos + 2), Byte(m, pos + 3)});
      if (IsPublicIPv4(address)) found.push_back(std::move(address));
    }
    pos += length;
  }
  return found;
}

bool dnsAnswersQuery(std::string_view query, std::string_view answer) {
  if (query.size() <= kHeaderBytes || answer.size() < query.size()) return false;
  if (Word(answer, 0) != Word(query, 0) || (Byte(answer, 2) & 0x80) == 0 || Word(answer, 4) != 1) return false;
  for (std::size_t i = kHeaderBytes; i < query.size(); ++i) {
    if (LowerAscii(query[i]) != LowerAscii(answer[i])) return false;
  }
  return true;
}

}  // namespace pellora::cores
