#include "wire/dns_message.h"

#include <algorithm>

#include "wire/ip_address.h"

namespace pellora::wire {
namespace {

constexpr std::size_t kHeaderBytes = 12;
constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::size_t kMaxNameBytes = 253;  // as text, without the trailing dot
constexpr int kMaxLabels = 128;             // a 255-byte wire name holds fewer
constexpr uint16_t kClassIn = 1;

uint8_t Byte(std::string_view m, std::size_t at) { return static_cast<uint8_t>(m[at]); }
uint16_t Get16(std::string_view m, std::size_t at) { return static_cast<uint16_t>(Byte(m, at) << 8 | Byte(m, at + 1)); }
uint32_t Get32(std::string_view m, std::size_t at) { return uint32_t{Get16(m, at)} << 16 | Get16(m, at + 2); }

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v & 0xff));
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v & 0xffff));
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsResponse(std::string_view m) { return (Byte(m, 2) & 0x80) != 0; }

// The offset after the possibly compressed name at `at`; nullopt when it
// runs past the end or holds a label type other than a length or a pointer.
std::optional<std::size_t> SkipName(std::string_view m, std::size_t at) {
  for (int labels = 0; labels < kMaxLabels; ++labels) {
    if (at >= m.size()) return std::nullopt;
    uint8_t length = Byte(m, at);
    if (length == 0) return at + 1;
    if ((length & 0xc0) == 0xc0) return at + 2 <= m.size() ? std::optional(at + 2) : std::nullopt;
    if ((length & 0xc0) != 0) return std::nullopt;
    at += 1 + length;
  }
  return std::nullopt;
}

// A resource record at `at`, its data within the message.
struct Record {
  uint16_t type = 0;
  uint32_t ttl = 0;
  std::string_view data;
  std::size_t end = 0;  // offset just after the record
};

std::optional<Record> ReadRecord(std::string_view m, std::size_t at) {
  auto name_end = SkipName(m, at);
  if (!name_end || *name_end + 10 > m.size()) return std::nullopt;
  std::size_t data = *name_end + 10;
  uint16_t length = Get16(m, *name_end + 8);
  if (data + length > m.size()) return std::nullopt;
  return Record{Get16(m, *name_end), Get32(m, *name_end + 4), m.substr(data, length), data + length};
}

// The offset after the questions of `m`; nullopt when one runs past the end.
std::optional<std::size_t> SkipQuestions(std::string_view m) {
  std::size_t at = kHeaderBytes;
  for (uint16_t i = 0, n = Get16(m, 4); i < n; ++i) {
    auto end = SkipName(m, at);
    if (!end || *end + 4 > m.size()) return std::nullopt;
    at = *end + 4;  // type and class
  }
  return at;
}

bool IsAddress(const Record& r) {
  return (r.type == kTypeA && r.data.size() == 4) || (r.type == kTypeAAAA && r.data.size() == 16);
}

}  // namespace

std::optional<std::string> BuildQuery(uint16_t id, std::string_view name, uint16_t type) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxNameBytes) return std::nullopt;
  std::string out;
  Put16(out, id);
  Put16(out, 0x0100);  // standard query, recursion desired
  Put16(out, 1);       // one question, no other records
  out.append(6, '\0');
  while (!name.empty()) {
    std::size_t dot = name.find('.');
    std::string_view label = name.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabelBytes) return std::nullopt;
    out.push_back(static_cast<char>(label.size()));
    out.append(label);
    name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (dot != std::string_view::npos && name.empty()) return std::nullopt;
  }
  out.push_back('\0');
  Put16(out, type);
  Put16(out, kClassIn);
  return out;
}

std::optional<Question> ParseQuestion(std::string_view m) {
  if (m.size() < kHeaderBytes || IsResponse(m) || Get16(m, 4) < 1) return std::nullopt;
  Question q;
  q.id = Get16(m, 0);
  std::size_t at = kHeaderBytes;
  while (true) {
    if (at >= m.size()) return std::nullopt;
    uint8_t length = Byte(m, at);
    if (length == 0) break;
    if ((length & 0xc0) != 0 || at + 1 + length > m.size()) return std::nullopt;
    if (!q.name.empty()) q.name.push_back('.');
    for (char c : m.substr(at + 1, length)) q.name.push_back(LowerAscii(c));
    at += 1 + length;
  }
  if (at + 5 > m.size() || q.name.size() > kMaxNameBytes) return std::nullopt;
  q.type = Get16(m, at + 1);
  q.end = at + 5;
  return q;
}

std::optional<Answer> ParseAnswer(std::string_view m) {
  if (m.size() < kHeaderBytes || !IsResponse(m)) return std::nullopt;
  auto at = SkipQuestions(m);
  if (!at) return std::nullopt;
  Answer answer;
  answer.rcode = Byte(m, 3) & 0x0f;
  for (uint16_t i = 0, n = Get16(m, 6); i < n; ++i) {
    auto record = ReadRecord(m, *at);
    if (!record) return std::nullopt;
    *at = record->end;
    if (!IsAddress(*record)) continue;
    answer.ttl = answer.addresses.empty() ? record->ttl : std::min(answer.ttl, record->ttl);
    answer.addresses.push_back(FormatIp(*IpFromRaw(record->data)));
  }
  return answer;
}

std::optional<Answer> ParseAnswer(std::string_view m, uint16_t id) {
  if (m.size() < 2 || Get16(m, 0) != id) return std::nullopt;
  return ParseAnswer(m);
}

bool AnswersQuery(std::string_view query, std::string_view answer) {
  if (query.size() <= kHeaderBytes || answer.size() < query.size()) return false;
  if (Get16(answer, 0) != Get16(query, 0) || !IsResponse(answer) || Get16(answer, 4) != 1) return false;
  return std::equal(query.begin() + kHeaderBytes, query.end(), answer.begin() + kHeaderBytes,
                    [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
}

std::string BuildResponse(std::string_view query, const Question& q, const std::vector<std::string>& ipv4, uint32_t ttl,
                          uint8_t rcode) {
  std::string out;
  Put16(out, q.id);
  Put16(out, static_cast<uint16_t>(0x8180 | rcode));  // response, RD and RA set
  Put16(out, 1);
  Put16(out, static_cast<uint16_t>(ipv4.size()));
  out.append(4, '\0');
  out.append(query.substr(kHeaderBytes, q.end - kHeaderBytes));
  for (const std::string& address : ipv4) {
    Put16(out, 0xc00c);  // a pointer to the question's name, just after the header
    Put16(out, kTypeA);
    Put16(out, kClassIn);
    Put32(out, ttl);
    Put16(out, 4);
    out.append(address);
  }
  return out;
}

}  // namespace pellora::wire
