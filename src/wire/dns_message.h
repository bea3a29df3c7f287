#pragma once

// DNS messages (RFC 1035) without I/O: the queries a resolver sends, the
// question a server reads, the address records of an answer, and the
// answers the fake-ip server writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::wire {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeAAAA = 28;

// A query for `name` with identifier `id`: the 12-byte header (flags 0x0100,
// recursion desired; one question), the name as length-prefixed labels
// closed by the root label, `type`, class IN. Letter case is kept; one
// trailing dot is allowed. nullopt when a label is empty or longer than 63
// bytes, or the name longer than 253.
std::optional<std::string> BuildQuery(uint16_t id, std::string_view name, uint16_t type);

struct Question {
  uint16_t id = 0;
  std::string name;  // lower case, no trailing dot
  uint16_t type = 0;
  std::size_t end = 0;  // offset just after the first question
};

// The first question of a query; nullopt for a malformed message, a
// compressed question name, or a response.
std::optional<Question> ParseQuestion(std::string_view message);

struct Answer {
  uint8_t rcode = 0;
  std::vector<std::string> addresses;  // A and AAAA data as canonical text, in record order
  uint32_t ttl = 0;                    // the smallest TTL of those records
};

// The address records of a response with any identifier; nullopt when the
// message is not a response, a name holds a label type other than a length
// or a compression pointer, or a record runs past the end.
std::optional<Answer> ParseAnswer(std::string_view message);
// The same for a response with identifier `id` only.
std::optional<Answer> ParseAnswer(std::string_view message, uint16_t id);

// True when `answer` is a response to `query`: same identifier and the same
// single question (names compared without regard to ASCII letter case).
bool AnswersQuery(std::string_view query, std::string_view answer);

// A response to `query` (whose question is `q`), recursion desired and
// available, with the given IPv4 addresses (4 bytes each) as A records named
// by a pointer to the question, or with `rcode` and no records.
std::string BuildResponse(std::string_view query, const Question& q, const std::vector<std::string>& ipv4, uint32_t ttl,
                          uint8_t rcode);

}  // namespace pellora::wire
