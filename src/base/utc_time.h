#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace pellora {

// The moment in UTC, formatted with strftime's `format` at whole seconds.
std::string FormatUtc(std::chrono::system_clock::time_point when, const char* format);

// RFC 3339 at whole seconds with the zone as "Z": "2006-01-02T15:04:05Z".
inline std::string Rfc3339Utc(std::chrono::system_clock::time_point when) {
  return FormatUtc(when, "%Y-%m-%dT%H:%M:%SZ");
}

}  // namespace pellora
