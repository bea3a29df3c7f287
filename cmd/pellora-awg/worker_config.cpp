#include "worker_config.h"

#include <unistd.h>

#include <cerrno>

#include "base/json.h"
#include "cores/awg_profile.h"

namespace pellora::awgworker {
namespace {

constexpr const char* kInvalidConfig = "invalid worker config";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "10.66.0.2/32" -> "10.66.0.2", for each piece between commas and blanks.
std::vector<std::string> AddressesWithoutPrefix(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(", \t", start), text.size());
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) out.emplace_back(piece.substr(0, piece.find('/')));
    start = end + 1;
  }
  return out;
}

}  // namespace

std::size_t RecordEnd(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i == text.size()) return 0;
  if (text[i] != '{') return std::string_view::npos;
  int depth = 0;
  bool in_string = false, escaped = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return 0;
}

Result<std::string> ReadRecord(int fd) {
  std::string text;
  char chunk[4096];
  while (true) {
    const std::size_t end = RecordEnd(text);
    if (end == std::string_view::npos || (end == 0 && text.size() >= kRecordLimit)) {
      return Fail(kInvalidConfig);
    }
    if (end > 0) return text.substr(0, end);
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, kRecordLimit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(kInvalidConfig);
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

Result<WorkerConfig> ParseWorkerConfig(std::string_view record) {
  auto value = json::Parse(record);
  if (!value || !value->is_object()) return Fail(kInvalidConfig);
  std::string uapi, address;
  WorkerConfig config;
  json::Reader r(*value);
  r.Field("uapi", uapi)
      .Field("address", address)
      .Field("dns", config.dns)
      .Field("mtu", config.mtu)
      .Field("port", config.port)
      .Field("password", config.password);
  if (!r.ok()) return Fail(kInvalidConfig);
  if (config.mtu < 1200 || config.mtu > 9000 || config.port < 1 || config.port > 65535) return Fail("invalid limits");
  auto normalized = cores::NormalizeAWG(uapi, address, config.dns, config.mtu);
  if (!normalized) return Fail("invalid AWG profile");
  config.uapi = std::move(normalized->uapi);
  config.local_addresses = AddressesWithoutPrefix(normalized->address);
  if (config.local_addresses.empty() || config.dns.empty()) return Fail("missing addresses");
  return config;
}

}  // namespace pellora::awgworker
