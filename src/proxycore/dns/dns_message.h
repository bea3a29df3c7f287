#pragma once

// DNS messages (RFC 1035), without I/O: the queries the resolver sends, the
// answers it reads, and the answers the fake-ip server writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::proxycore::dns {

inline constexpr uint16_t kTypeA = 1;
inline constexpr uint16_t kTypeAAAA = 28;

// A recursive query for `name`; nullopt when the name cannot be encoded.
std::optional<std::string> BuildQuery(uint16_t id, std::string_view name, uint16_t type);

struct Question {
  uint16_t id = 0;
  std::string name;  // lower case, no trailing dot
  uint16_t type = 0;
  std::size_t end = 0;  // offset just after the first question
};

// The first question of a query; nullopt for a malformed message or a
// response.
std::optional<Question> ParseQuestion(std::string_view message);

struct Answer {
  uint8_t rcode = 0;
  std::vector<std::string> addresses;  // A and AAAA data, in record order
  uint32_t ttl = 0;                    // the smallest TTL of those records
};

// The address records of a response with identifier `id`; nullopt for a
// malformed message or another identifier.
std::optional<Answer> ParseAnswer(std::string_view message, uint16_t id);

// A response to `query` (whose question is `q`) with the given IPv4
// addresses (4 bytes each) as A records, or with `rcode` and no records.
std::string BuildResponse(std::string_view query, const Question& q, const std::vector<std::string>& ipv4, uint32_t ttl,
                          uint8_t rcode);

}  // namespace pellora::proxycore::dns
