#include "wire/url.h"

#include <gtest/gtest.h>

#include <string>

namespace pellora::wire {
namespace {

// A table's expectation: no result where `want` is nullptr, else that text.
std::optional<std::string> Want(const char* want) { return want ? std::optional<std::string>(want) : std::nullopt; }

// A table row: the input and the reading wanted; nullptr where it is refused.
struct Case {
  std::string_view in;
  const char* want;
};

// The parts as one line: scheme, "user@" when user info is present, host,
// port, the path in brackets, then "?query" and "#fragment" when present.
std::optional<std::string> Parts(std::string_view text) {
  auto u = ParseUrl(text);
  if (!u) return std::nullopt;
  return u->scheme + " " + (u->has_user_info ? "user@" : "") + u->host + " " + std::to_string(u->port) + " [" +
         u->path + "]" + (u->query ? "?" + *u->query : "") + (u->fragment ? "#" + *u->fragment : "");
}

// ParseHttpUrl's reading as "http|https host port target".
std::optional<std::string> Request(std::string_view text) {
  auto u = ParseHttpUrl(text);
  if (!u) return std::nullopt;
  return std::string(u->tls ? "https " : "http ") + u->host + " " + std::to_string(u->port) + " " + u->target;
}

TEST(ParseUrl, SplitsAbsoluteUrls) {
  const Case cases[] = {
      {"https://pellora.localhost", "https pellora.localhost 0 []"},
      {"HTTPS://Pellora.Localhost/", "https Pellora.Localhost 0 [/]"},  // scheme lower-cased, host as written
      {"svn+ssh.x-1://h/", "svn+ssh.x-1 h 0 [/]"},
      {"1http://h/", nullptr},
      {"ht_tp://h/", nullptr},
      {"://h/", nullptr},
      {"", nullptr},
      {"/download/win", nullptr},
      {"pellora.localhost:8443", nullptr},
      {"https:/h/", nullptr},
      {"https:///h/", nullptr},
      // Hosts: unreserved characters, or an IPv6 address in brackets.
      {"https://a-b_c~d.e./", "https a-b_c~d.e. 0 [/]"},
      {"https://[::1]:8443/a", "https ::1 8443 [/a]"},
      {"https://[::ffff:10.0.0.1]/", "https ::ffff:10.0.0.1 0 [/]"},
      {"https://::1/", nullptr},
      {"https://[::1/", nullptr},
      {"https://[::1]x/", nullptr},
      {"https://[1.2.3.4]/", nullptr},
      {"https://[::1%25eth0]/", nullptr},
      {"https://[v1.x]/", nullptr},
      {"https://h%2Eh/", nullptr},  // an escaped host would have two spellings
      {"https://h!x/", nullptr},
      {"https://h\\x/", nullptr},
      {"https://\xd0\xbf.ru/", nullptr},
      // Ports.
      {"http://h:65535", "http h 65535 []"},
      {"http://h:0080/", "http h 80 [/]"},
      {"http://h:65536/", nullptr},
      {"http://h:99999999999/", nullptr},
      {"http://h:0/", nullptr},
      {"http://h:/", nullptr},
      {"http://h:8x/", nullptr},
      {"http://h:+80/", nullptr},
      {"http://h:8:9/", nullptr},
      // User info, with or without a password, even empty.
      {"https://user:pw@h:1/", "https user@h 1 [/]"},
      {"https://@h/", "https user@h 0 [/]"},
      {"https://a@b@h/", nullptr},
      {"https://h/a@b:c", "https h 0 [/a@b:c]"},  // "@" and ":" in the path are neither
      // Path, query and fragment as written; the empty ones are still present.
      {"https://h/a/../b/./c", "https h 0 [/a/../b/./c]"},
      {"https://h/%2E%2e/x%20y", "https h 0 [/%2E%2e/x%20y]"},
      {"https://h/a|b{c}\"", "https h 0 [/a|b{c}\"]"},
      {"https://h?", "https h 0 []?"},
      {"https://h#", "https h 0 []#"},
      {"https://h/p?a=1&b=%41#f?g#h", "https h 0 [/p]?a=1&b=%41#f?g#h"},
      {"https://h?x/y", "https h 0 []?x/y"},
      // Control characters and spaces, wherever they stand.
      {"https://h/\n", nullptr},
      {"https://h/a\tb", nullptr},
      {"https://h/a\x7f", nullptr},
      {std::string_view("https://h/a\0b", 13), nullptr},
      {"https://h/a b", nullptr},
      {"https://h/?a b", nullptr},
      {"https://h/#a b", nullptr},
      // A "%" that starts no escape is kept as written (decoding checks it).
      {"https://h/%zz", "https h 0 [/%zz]"},
      {"https://h/a%", "https h 0 [/a%]"},
      {"https://h/?q=100%", "https h 0 [/]?q=100%"},
      {"https://h/#%", "https h 0 [/]#%"},
      {"https://u%@h/", "https user@h 0 [/]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parts(c.in), Want(c.want)) << c.in;
}

TEST(PercentDecode, DecodesEscapesAndRefusesControlCharacters) {
  const Case cases[] = {
      {"", ""},          {"/a%20b", "/a b"}, {"%2E%2e", ".."}, {"%41%7a+", "Az+"}, {"%e2%82%ac", "\xe2\x82\xac"},
      {"100%", nullptr}, {"%2", nullptr},    {"%zz", nullptr}, {"%00", nullptr},   {"%0A", nullptr},
      {"%7F", nullptr},  {"a\tb", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), Want(c.want)) << c.in;
}

TEST(RedactUserInfo, HidesEverythingBeforeTheLastAt) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://dns.test/dns-query", "https://dns.test/dns-query"},
      {"https://user:secret@dns.test/q", "https://***@dns.test/q"},
      {"tls://u:se/cr?et@1.1.1.1:853", "tls://***@1.1.1.1:853"},
      {"user:secret@10.0.0.1", "***@10.0.0.1"},
      {"a@b@host", "***@host"},
      {"x@y://host", "x@y://host"},  // an "@" before the scheme's "//" is no user info
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RedactUserInfo(in), want) << in;
}

TEST(ParseHttpUrl, GivesTheOriginAndTheRequestTarget) {
  const Case cases[] = {
      {"http://h", "http h 80 /"},
      {"https://h", "https h 443 /"},
      {"HTTPS://h:8443?x=1", "https h 8443 /?x=1"},
      {"http://[::1]/a/../b?c", "http ::1 80 /a/../b?c"},
      {"http://h/#d", nullptr},  // a request carries no fragment
      {"ftp://h/", nullptr},
      {"http://u@h/", nullptr},
      {"https://h:0/", nullptr},
      {"http://h/a b", nullptr},
      {"http://h/search?q=100%", "http h 80 /search?q=100%"},  // passed on as the client wrote it
  };
  for (const auto& c : cases) EXPECT_EQ(Request(c.in), Want(c.want)) << c.in;
}

}  // namespace
}  // namespace pellora::wire
