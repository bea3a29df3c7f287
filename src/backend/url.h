#pragma once

// The parts of an absolute URL that the base-address rule and the update-link
// rule look at, parsed by libcurl's URL parser. The path is kept as written:
// dot segments are not resolved, so "/a/../b" stays visible to the rules.

#include <optional>
#include <string>
#include <string_view>

namespace pellora::backend {

struct URL {
  std::string scheme;        // lower case
  std::string host;          // as written
  std::string port;          // empty when the URL names none
  std::string path;          // as written, "/" when empty
  std::string decoded_path;  // path with its percent-escapes decoded
  bool has_user_info = false;
  bool has_query = false;
  bool has_fragment = false;
};

// nullopt when `text` is not an absolute URL with a scheme and a host, holds
// an ASCII control character, or its path holds an invalid percent-escape.
std::optional<URL> ParseURL(std::string_view text);

}  // namespace pellora::backend
