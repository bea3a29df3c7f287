#pragma once

// The plain DNS messages of the bootstrap resolver (RFC 1035 layout): one
// A/IN question with recursion desired, and the A records of an answer.
// Pure byte functions without I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::cores {

// The query for `name` with transaction identifier `id`: the 12-byte header
// (id, flags 0x0100, one question), the name as length-prefixed labels closed
// by the root label, type A, class IN. nullopt when a label is empty or
// longer than 63 bytes.
std::optional<std::string> dnsQuery(std::string_view name, uint16_t id);

// The public IPv4 addresses of the A records of an answer, in record order.
// A message that is not a response, or whose records run past its end,
// gives an empty list.
std::vector<std::string> dnsParseA(std::string_view message);

// True when `answer` is a response to `query`: same identifier and the same
// single question (names compared without regard to ASCII letter case).
bool dnsAnswersQuery(std::string_view query, std::string_view answer);

}  // namespace pellora::cores
