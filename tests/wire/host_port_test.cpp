#include "wire/host_port.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora::wire {
namespace {

// "host port", or nullopt when the text is refused under `rules`.
std::optional<std::string> Read(std::string_view text, const HostPortRules& rules) {
  auto t = ParseHostPort(text, rules);
  if (!t) return std::nullopt;
  return t->host + " " + std::to_string(t->port);
}

std::optional<std::string> Want(const char* want) { return want ? std::optional<std::string>(want) : std::nullopt; }

TEST(ParseHostPort, ReadsUnderEachRule) {
  struct Case {
    const char* in;
    const char* with_default;  // default port 80; nullptr: refused
    const char* required;      // the port must be written
    const char* listen;        // required, but port 0 and an empty host allowed
  } cases[] = {
      {"h:8080", "h 8080", "h 8080", "h 8080"},
      {"h", "h 80", nullptr, nullptr},
      {"[::1]", "::1 80", nullptr, nullptr},
      {"[::1]:53", "::1 53", "::1 53", "::1 53"},
      {"::1:53", "::1 53", "::1 53", "::1 53"},  // without brackets the last colon starts the port
      {"h:65535", "h 65535", "h 65535", "h 65535"},
      {"h:0", nullptr, nullptr, "h 0"},
      {":53", nullptr, nullptr, " 53"},
      {"[]:53", nullptr, nullptr, " 53"},
      {"h:65536", nullptr, nullptr, nullptr},
      {"h:", nullptr, nullptr, nullptr},
      {"h:+1", nullptr, nullptr, nullptr},
      {"h:1x", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.in, {.default_port = 80}), Want(c.with_default)) << c.in;
    EXPECT_EQ(Read(c.in, {}), Want(c.required)) << c.in;
    EXPECT_EQ(Read(c.in, {.listen = true}), Want(c.listen)) << c.in;
  }
}

TEST(FormatHostPort, BracketsIPv6AndReadsBack) {
  const std::pair<HostPort, const char*> cases[] = {
      {{"example.test", 443}, "example.test:443"},
      {{"10.0.0.1", 53}, "10.0.0.1:53"},
      {{"2001:db8::1", 80}, "[2001:db8::1]:80"},
  };
  for (const auto& [target, want] : cases) {
    EXPECT_EQ(FormatHostPort(target), want);
    EXPECT_EQ(Read(want, {}), target.host + " " + std::to_string(target.port));
  }
}

}  // namespace
}  // namespace pellora::wire
