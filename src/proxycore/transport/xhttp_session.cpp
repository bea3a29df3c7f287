#include "proxycore/transport/xhttp_session.h"

#include "base/hex.h"
#include "base/token.h"

namespace pellora::proxycore::transport::xhttp {

namespace {

constexpr std::size_t kMinPadding = 100;
constexpr std::size_t kMaxPadding = 1000;

}  // namespace

std::optional<Mode> ParseMode(std::string_view name) {
  if (name.empty() || name == "auto") return Mode::kAuto;
  if (name == "packet-up") return Mode::kPacketUp;
  if (name == "stream-up") return Mode::kStreamUp;
  if (name == "stream-one") return Mode::kStreamOne;
  return std::nullopt;
}

Mode ResolveMode(Mode mode, bool reality) {
  if (mode != Mode::kAuto) return mode;
  return reality ? Mode::kStreamOne : Mode::kPacketUp;
}

std::string BasePath(std::string_view path) {
  path = path.substr(0, path.find('?'));
  std::string base(path);
  if (!base.starts_with('/')) base.insert(base.begin(), '/');
  if (!base.ends_with('/')) base.push_back('/');
  return base;
}

std::string NewSessionId() {
  std::string bytes = RandomBytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string hex = HexEncode(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string RequestTarget(std::string_view base_path, std::string_view session, std::optional<uint64_t> seq) {
  std::string target(base_path);
  target.append(session);
  if (seq) target.append("/").append(std::to_string(*seq));
  return target;
}

std::string PaddingReferer(std::string_view scheme, std::string_view host, std::string_view base_path,
                           std::size_t padding) {
  std::string referer(scheme);
  referer.append("://").append(host).append(base_path).append("?x_padding=").append(padding, 'X');
  return referer;
}

std::size_t RandomPadding() { return kMinPadding + RandomBelow(kMaxPadding - kMinPadding + 1); }

}  // namespace pellora::proxycore::transport::xhttp
