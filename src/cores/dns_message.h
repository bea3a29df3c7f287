#pragma once

// The plain DNS messages of the bootstrap resolver: one A/IN question with
// recursion desired, and the public A records of an answer. The byte layout
// is wire's (see wire/dns_message.h); the choices here are the resolver's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::cores {

// The query for `name` with transaction identifier `id`: the 12-byte header
// (id, flags 0x0100, one question), the name as length-prefixed labels closed
// by the root label, type A, class IN. nullopt when the name ends in a dot,
// a label is empty or longer than 63 bytes, or the name is longer than 253.
std::optional<std::string> dnsQuery(std::string_view name, uint16_t id);

// The public IPv4 addresses of the A records of an answer, in record order.
// A message that is not a response, or that is malformed (a record running
// past its end, a label type other than a length or a pointer), gives an
// empty list.
std::vector<std::string> dnsParseA(std::string_view message);

// True when `answer` is a response to `query`: same identifier and the same
// single question (names compared without regard to ASCII letter case).
bool dnsAnswersQuery(std::string_view query, std::string_view answer);

}  // namespace pellora::cores
