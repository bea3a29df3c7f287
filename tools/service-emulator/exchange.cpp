#include "exchange.h"

#include <cctype>

#include "base/hex.h"

namespace pellora::emulator {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string DecodeComponent(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      auto byte = HexDecode(text.substr(i + 1, 2));
      if (byte) {
        out += *byte;
        i += 2;
      } else {
        out += '%';
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> Request::QueryValue(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (DecodeComponent(pair.substr(0, eq)) != name) continue;
    return eq == std::string_view::npos ? std::string() : DecodeComponent(pair.substr(eq + 1));
  }
  return std::nullopt;
}

Reply JsonReply(int status, const json::Value& body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = json::Write(body);
  return reply;
}

Reply ErrorReply(int status, std::string_view code) {
  json::Value body = json::Value::object();
  body["error"] = std::string(code);
  return JsonReply(status, body);
}

Reply EmptyReply(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

}  // namespace pellora::emulator
