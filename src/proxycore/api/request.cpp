#include "proxycore/api/request.h"

namespace pellora::proxycore::api {
namespace {

bool Unescape(std::string_view in, std::string& out, bool plus_is_space) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= in.size()) return false;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

}  // namespace

Response Json(unsigned status, const json::Value& value) { return Response{status, json::Write(value)}; }

Response Message(unsigned status, std::string_view message) {
  json::Value v = json::Value::object();
  v["message"] = std::string(message);
  return Json(status, v);
}

bool ParseTarget(std::string_view target, Request& out) {
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  out.segments.clear();
  out.query.clear();
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    std::size_t slash = path.find('/');
    std::string segment;
    if (!Unescape(path.substr(0, slash), segment, false)) return false;
    out.segments.push_back(std::move(segment));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    std::string key, value;
    if (!Unescape(pair.substr(0, eq), key, true)) return false;
    if (eq != std::string_view::npos && !Unescape(pair.substr(eq + 1), value, true)) return false;
    out.query[key] = value;
  }
  return true;
}

}  // namespace pellora::proxycore::api
