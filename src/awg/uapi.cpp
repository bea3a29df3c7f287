#include "awg/uapi.h"

#include <algorithm>
#include <string>

#include "base/hex.h"
#include "wire/host_port.h"

namespace pellora::awg {
namespace {

std::optional<Key> ParseKey(std::string_view text) {
  auto bytes = text.size() == 2 * kKeySize ? HexDecode(text) : std::nullopt;
  if (!bytes) return std::nullopt;
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::optional<uint16_t> ParsePort(std::string_view text) {
  auto value = ParseDecimal(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

std::optional<Endpoint> ParseEndpoint(std::string_view text) {
  auto host_port = wire::ParseHostPort(text, {});
  auto address = host_port ? wire::ParseIp(host_port->host) : std::nullopt;
  if (!address || !address->zone.empty() || host_port->port == 0) return std::nullopt;
  boost::asio::ip::address ip;
  if (address->is4) {
    ip = boost::asio::ip::address_v4(*address->IPv4());
  } else {
    ip = boost::asio::ip::address_v6(address->bytes);
  }
  return Endpoint(ip, host_port->port);
}

// Seconds, "n" or "low-high", at most 65535.
std::optional<ValueRange> ParseInterval(std::string_view text) {
  auto range = ParseValueRange(text);
  if (!range || range->high > 65535) return std::nullopt;
  return range;
}

// Positive ranges only: a zero time or attempt count would stop the
// device. Times stop at a year, which the device's clock arithmetic holds.
std::optional<ValueRange> ParsePositiveRange(std::string_view text, uint32_t most) {
  auto range = ParseValueRange(text);
  if (!range || range->low == 0 || range->high > most) return std::nullopt;
  return range;
}
constexpr uint32_t kYear = 365 * 24 * 3600;

Error BadValue(std::string_view key) { return Error("invalid UAPI value for " + std::string(key)); }

// Stores the parsed value in `target`, or fails naming the key.
template <class T, class Target>
Result<> Store(std::string_view key, std::optional<T> value, Target& target) {
  if (!value) return Fail(BadValue(key));
  target = std::move(*value);
  return {};
}

// nullopt when `key` is not a timing key.
std::optional<Result<>> ApplyTimingKey(std::string_view key, std::string_view value, Timing& timing) {
  auto range = ParsePositiveRange(value, kYear);
  if (key == "rekey_after_time") return Store(key, range, timing.rekey_after_time);
  if (key == "reject_after_time") return Store(key, range, timing.reject_after_time);
  if (key == "rekey_timeout") return Store(key, range, timing.rekey_timeout);
  if (key == "keepalive_timeout") return Store(key, range, timing.keepalive_timeout);
  if (key == "max_handshake_attempts") {
    return Store(key, ParsePositiveRange(value, UINT32_MAX), timing.max_handshake_attempts);
  }
  return std::nullopt;
}

// nullopt when `key` is not an obfuscation key.
std::optional<Result<>> ApplyObfuscationKey(std::string_view key, std::string_view value, Obfuscation& obfuscation) {
  if (key == "jc") return Store(key, ParseDecimal(value), obfuscation.junk_count);
  if (key == "jmin") return Store(key, ParseDecimal(value), obfuscation.junk_min);
  if (key == "jmax") return Store(key, ParseDecimal(value), obfuscation.junk_max);
  if (key.size() == 2 && key[1] >= '1' && key[1] <= '4') {
    const auto index = static_cast<std::size_t>(key[1] - '1');
    if (key[0] == 's') return Store(key, ParseDecimal(value), obfuscation.padding[index]);
    if (key[0] == 'h') return Store(key, ParseValueRange(value), obfuscation.headers[index]);
  }
  if (key.size() == 2 && key[0] == 'i' && key[1] >= '1' && key[1] <= '5') {
    return Store(key, SignaturePacket::Parse(value), obfuscation.signatures[key[1] - '1']);
  }
  return std::nullopt;
}

Result<> ApplyDeviceKey(std::string_view key, std::string_view value, DeviceConfig& config) {
  if (auto applied = ApplyObfuscationKey(key, value, config.obfuscation)) return *applied;
  if (auto applied = ApplyTimingKey(key, value, config.timing)) return *applied;
  if (key == "private_key") {
    auto parsed = ParseKey(value);
    if (!parsed) return Fail(BadValue(key));
    config.private_key = IsZero(*parsed) ? std::nullopt : parsed;
    return {};
  }
  if (key == "listen_port") return Store(key, ParsePort(value), config.listen_port);
  if (key == "fwmark") return Store(key, ParseDecimal(value), config.fwmark);
  if (key == "replace_peers") {
    auto replace = ParseBool(value);
    if (!replace) return Fail(BadValue(key));
    if (*replace) config.peers.clear();
    return {};
  }
  if (key == "disable_cookies") return Store(key, ParseBool(value), config.disable_cookies);
  if (key == "header_protection_key") return Store(key, ParseKey(value), config.unhonoured.header_protection_key);
  if (key == "content_padding_addition") {
    return Store(key, ParseValueRange(value), config.unhonoured.content_padding_addition);
  }
  if (key == "random_trailers") return Store(key, ParseBool(value), config.unhonoured.random_trailers);
  return Fail("unknown UAPI key " + std::string(key));
}

// The peer the lines after a public_key line change. A peer removed, or one
// that update_only keeps from being made, takes the following lines without
// effect.
struct PeerCursor {
  std::vector<PeerConfig>* peers = nullptr;
  std::size_t index = 0;
  bool made_here = false;
  bool ignored = false;
  PeerConfig scratch;

  PeerConfig& peer() { return ignored ? scratch : (*peers)[index]; }
  void Drop() {
    peers->erase(peers->begin() + static_cast<std::ptrdiff_t>(index));
    ignored = true;
  }
};

PeerCursor StartPeer(std::vector<PeerConfig>& peers, const Key& public_key) {
  PeerCursor cursor{&peers};
  auto found =
      std::find_if(peers.begin(), peers.end(), [&](const PeerConfig& p) { return p.public_key == public_key; });
  if (found == peers.end()) {
    peers.push_back(PeerConfig{public_key});
    found = peers.end() - 1;
    cursor.made_here = true;
  }
  cursor.index = static_cast<std::size_t>(found - peers.begin());
  return cursor;
}

Result<> ApplyPeerKey(std::string_view key, std::string_view value, PeerCursor& cursor) {
  PeerConfig& peer = cursor.peer();
  if (key == "remove" || key == "update_only" || key == "replace_allowed_ips") {
    auto flag = ParseBool(value);
    if (!flag) return Fail(BadValue(key));
    if (*flag && key == "replace_allowed_ips") peer.allowed_ips.clear();
    if (*flag && !cursor.ignored && (key == "remove" || cursor.made_here)) cursor.Drop();
    return {};
  }
  if (key == "preshared_key") return Store(key, ParseKey(value), peer.preshared_key);
  if (key == "endpoint") return Store(key, ParseEndpoint(value), peer.endpoint);
  if (key == "persistent_keepalive_interval") return Store(key, ParseInterval(value), peer.persistent_keepalive);
  if (key == "allowed_ip") {
    auto prefix = wire::ParseIpPrefix(value);
    if (!prefix) return Fail(BadValue(key));
    peer.allowed_ips.push_back(*prefix);
    return {};
  }
  if (key == "protocol_version") {
    if (value != "1") return Fail(BadValue(key));
    return {};
  }
  return Fail("unknown UAPI peer key " + std::string(key));
}

Result<> CheckConfig(const DeviceConfig& config) {
  if (auto key = CheckObfuscation(config.obfuscation)) return Fail(BadValue(*key));
  // A session must be renewed before it expires.
  if (config.timing.rekey_after_time.high >= config.timing.reject_after_time.low) {
    return Fail(BadValue("rekey_after_time"));
  }
  return {};
}

}  // namespace

Result<DeviceConfig> ApplyUapiSet(std::string_view text, const DeviceConfig& current) {
  DeviceConfig next = current;
  std::optional<PeerCursor> cursor;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    auto equals = line.find('=');
    if (equals == std::string_view::npos) return Fail("invalid UAPI line");
    std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "public_key") {
      auto public_key = ParseKey(value);
      if (!public_key) return Fail(BadValue(key));
      cursor = StartPeer(next.peers, *public_key);
      continue;
    }
    auto applied = cursor ? ApplyPeerKey(key, value, *cursor) : ApplyDeviceKey(key, value, next);
    if (!applied) return Fail(applied.error());
  }
  if (auto valid = CheckConfig(next); !valid) return Fail(valid.error());
  return next;
}

}  // namespace pellora::awg
