#pragma once

// One HTTP exchange of the emulator, free of any transport type: the server
// fills a Request, the handlers return a Reply.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace pellora::emulator {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target before "?"
  std::string query;   // target after "?", without it
  Headers headers;     // in arrival order, names as sent
  std::string body;

  // The first header of that name (any letter case), if any.
  std::optional<std::string> Header(std::string_view name) const;
  // The decoded value of a query parameter ("+" is a space, %XX a byte).
  std::optional<std::string> QueryValue(std::string_view name) const;
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  // Held back this long before the answer goes out.
  std::chrono::milliseconds delay{0};
  // Close the connection instead of answering.
  bool drop = false;
  // Announce the whole body, send only its first bytes, then close.
  std::optional<std::size_t> cut_body_at;
  // With cut_body_at: stay silent this long before closing.
  std::chrono::milliseconds stall{0};
};

Reply JsonReply(int status, const json::Value& body);
// {"error": code} with the status.
Reply ErrorReply(int status, std::string_view code);
Reply EmptyReply(int status);

}  // namespace pellora::emulator
