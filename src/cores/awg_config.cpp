/*
 * Checks an AmneziaWG profile and writes it out as configuration text. ReadProfile tests the size
 * and MTU first, then the addresses, and lets ReadLines split the UAPI text into fields before the
 * required ones are examined. AWGConfig then renders the sections in a fixed order, whatever the
 * input order was. Optional keys and booleans are decoded only while rendering, so a failure can
 * still come after part of the text has been built.
 */
#include <array>
#include <map>

#include "base/base64.h"
#include "cores/awg_keys.h"
#include "cores/awg_profile.h"
#include "cores/awg_values.h"
#include "cores/ip_address.h"
#include "cores/uapi_lines.h"

namespace pellora::cores {
namespace {

constexpr int kMinMtu = 576;
constexpr int kMaxMtu = 65535;

// Pairs a UAPI key with its name in the configuration text. The table below must hold each
// accepted interface key except private_key: 26 entries, private_key and 5 peer keys make up the
// 32 accepted ones. An accepted key left out here would pass validation and be dropped from the
// output without an error.
struct ConfigName {
  std::string_view key;
  std::string_view name;
};

// Optional interface keys in the order the configuration text lists them.
constexpr std::array<ConfigName, 26> kConfigNames = {{
    {"listen_port", "ListenPort"},
    {"jc", "Jc"},
    {"jmin", "Jmin"},
    {"jmax", "Jmax"},
    {"s1", "S1"},
    {"s2", "S2"},
    {"s3", "S3"},
    {"s4", "S4"},
    {"h1", "H1"},
    {"h2", "H2"},
    {"h3", "H3"},
    {"h4", "H4"},
    {"i1", "I1"},
    {"i2", "I2"},
    {"i3", "I3"},
    {"i4", "I4"},
    {"i5", "I5"},
    {"header_protection_key", "HeaderProtectionKey"},
    {"content_padding_addition", "ContentPaddingAddition"},
    {"rekey_after_time", "RekeyAfterTime"},
    {"rekey_timeout", "RekeyTimeout"},
    {"reject_after_time", "RejectAfterTime"},
    {"keepalive_timeout", "KeepaliveTimeout"},
    {"max_handshake_attempts", "MaxHandshakeAttempts"},
    {"random_trailers", "RandomTrailers"},
    {"disable_cookies", "DisableCookies"},
}};

// A checked profile; the views point into the caller's UAPI text.
struct Profile {
  std::string address;
  std::map<std::string_view, std::string_view> fields;  // every key but allowed_ip
  std::vector<std::string_view> allowed;                // allowed_ip values, in input order

  // Gives an empty view both for an absent key and for a key with an empty value, so the callers
  // treat the two alike.
  std::string_view Field(std::string_view key) const {
    auto it = fields.find(key);
    return it == fields.end() ? std::string_view() : it->second;
  }
};

// Fills the profile from the text. Only allowed_ip may repeat; a second public_key, as a second
// peer would bring, fails as a duplicate.
Result<> ReadLines(std::string_view uapi, Profile& profile) {
  for (auto piece : UapiPieces(uapi)) {
    auto line = ParseUapiLine(piece);
    if (!line) return Fail("invalid UAPI line");
    if (line->key == "allowed_ip") {
      if (!ParseIpPrefix(line->value)) return Fail("invalid allowed prefix");
      profile.allowed.push_back(line->value);
    } else if (!profile.fields.emplace(line->key, line->value).second) {
      return Fail("duplicate UAPI field or multiple peers unsupported");
    }
  }
  // Runs after all lines are read, so a malformed or duplicate line is reported ahead of an
  // unsupported key, even one that stands earlier in the text.
  for (const auto& [key, value] : profile.fields) {
    if (!IsOneOf(key, kAwgAcceptedKeys)) return Fail("unsupported UAPI field");
  }
  return {};
}

Result<Profile> ReadProfile(std::string_view uapi, std::string_view address, const std::vector<std::string>& dns,
                            int mtu) {
  // Both MTU bounds are inclusive: 576 and 65535 pass, 575 fails. The size test comes before any
  // parsing, which bounds the work done on the text.
  if (uapi.size() > kMaxUapiBytes || mtu < kMinMtu || mtu > kMaxMtu) return Fail("invalid AWG input size or MTU");
  Profile profile;
  auto normalized = awgAddress(address);
  if (!normalized) return Fail(normalized.error());
  profile.address = std::move(*normalized);
  for (const auto& server : dns) {
    if (!ParseIp(server)) return Fail("invalid DNS address");
  }
  if (auto read = ReadLines(uapi, profile); !read) return Fail(read.error());
  // An absent key reaches the decoder as an empty value, which is not 32 bytes, so this test also
  // makes both keys mandatory.
  if (!DecodeAwgKey(profile.Field("private_key")) || !DecodeAwgKey(profile.Field("public_key"))) {
    return Fail("invalid key encoding");
  }
  if (!ValidAwgEndpoint(profile.Field("endpoint"))) return Fail("invalid AWG endpoint");
  if (profile.allowed.empty()) return Fail("missing allowed prefixes");
  // The views in the profile refer to the caller's text, not to this local object, so they stay
  // valid after the return as long as that text lives.
  return profile;
}

// Brings hex and base64 input to one form, so the same key gives the same text however it was
// written.
Result<std::string> KeyBase64(std::string_view value) {
  auto raw = DecodeAwgKey(value);
  if (!raw) return Fail("invalid key encoding");
  return Base64Encode(*raw);
}

// The configuration-file value of an optional interface key.
Result<std::string> InterfaceValue(std::string_view key, std::string_view value) {
  if (key == "header_protection_key") return KeyBase64(value);
  if (IsOneOf(key, kAwgBooleanFields)) {
    auto on = ParseAwgBoolean(value);
    if (!on) return Fail("invalid AWG boolean");
    return std::string(*on ? "on" : "off");
  }
  return std::string(value);
}

template <class Items>
std::string Join(const Items& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

Result<std::string> AWGConfig(std::string_view uapi, std::string_view address, const std::vector<std::string>& dns,
                              int mtu) {
  auto profile = ReadProfile(uapi, address, dns, mtu);
  if (!profile) return Fail(profile.error());
  // KeyBase64 is dereferenced unchecked here and for the public key below because ReadProfile has
  // already decoded both; moving either use ahead of that check would break this.
  std::string out = "[Interface]\nPrivateKey = " + *KeyBase64(profile->Field("private_key")) +
                    "\nAddress = " + profile->address + "\nMTU = " + std::to_string(mtu) + "\n";
  if (!dns.empty()) out += "DNS = " + Join(dns) + "\n";
  for (const auto& [key, name] : kConfigNames) {
    auto value = profile->Field(key);
    // An empty value counts as unset, so it is neither written nor checked as a key or boolean.
    if (value.empty()) continue;
    auto written = InterfaceValue(key, value);
    if (!written) return Fail(written.error());
    out += std::string(name) + " = " + *written + "\n";
  }
  out += "\n[Peer]\nPublicKey = " + *KeyBase64(profile->Field("public_key")) +
         "\nEndpoint = " + std::string(profile->Field("endpoint")) + "\nAllowedIPs = " + Join(profile->allowed) + "\n";
  if (auto psk = profile->Field("preshared_key"); !psk.empty()) {
    auto written = KeyBase64(psk);
    if (!written) return Fail(written.error());
    out += "PresharedKey = " + *written + "\n";
  }
  if (auto keepalive = profile->Field("persistent_keepalive_interval"); !keepalive.empty()) {
    out += "PersistentKeepalive = " + std::string(keepalive) + "\n";
  }
  return out;
}

}  // namespace pellora::cores
