#pragma once

// A controller request and answer, apart from the HTTP library: the
// resources below see decoded path segments, query values and the body.

#include <map>
#include <string>
#include <vector>

#include "base/json.h"

namespace pellora::proxycore::api {

struct Request {
  std::string method;
  std::vector<std::string> segments;  // "/proxies/a%20b/delay" -> {"proxies", "a b", "delay"}
  std::map<std::string, std::string> query;
  std::string body;
};

struct Response {
  unsigned status = 200;
  std::string body;  // JSON, or empty (204)
};

Response Json(unsigned status, const json::Value& value);
Response Message(unsigned status, std::string_view message);  // {"message": ...}
inline Response NoContent() { return Response{204, ""}; }

// Splits "/a/b%2Fc?x=1&y=%20" into the request's segments and query;
// false when an escape is malformed.
bool ParseTarget(std::string_view target, Request& out);

// The Authorization header must be "Bearer " followed by the secret;
// compared in constant time.
bool Authorized(std::string_view authorization, std::string_view secret);

}  // namespace pellora::proxycore::api
