#pragma once

// The UAPI keys an AmneziaWG profile may hold, grouped by how they are
// treated.

#include <algorithm>
#include <array>
#include <string_view>

namespace pellora::cores {

// The 32 accepted keys; every other key is refused.
inline constexpr std::array<std::string_view, 32> kAwgAcceptedKeys = {
    "private_key",
    "listen_port",
    "jc",
    "jmin",
    "jmax",
    "s1",
    "s2",
    "s3",
    "s4",
    "h1",
    "h2",
    "h3",
    "h4",
    "i1",
    "i2",
    "i3",
    "i4",
    "i5",
    "header_protection_key",
    "content_padding_addition",
    "rekey_after_time",
    "rekey_timeout",
    "reject_after_time",
    "keepalive_timeout",
    "max_handshake_attempts",
    "random_trailers",
    "disable_cookies",
    "public_key",
    "preshared_key",
    "endpoint",
    "allowed_ip",
    "persistent_keepalive_interval",
};

// Keys whose values are 32-byte keys (hex or base64).
inline constexpr std::array<std::string_view, 4> kAwgKeyFields = {"private_key", "public_key", "preshared_key",
                                                                  "header_protection_key"};
// Keys whose values are on/off/true/false.
inline constexpr std::array<std::string_view, 2> kAwgBooleanFields = {"random_trailers", "disable_cookies"};
// Keys that belong to the peer; all others belong to the interface.
inline constexpr std::array<std::string_view, 5> kAwgPeerFields = {"public_key", "preshared_key", "endpoint",
                                                                   "allowed_ip", "persistent_keepalive_interval"};

template <std::size_t N>
bool IsOneOf(std::string_view key, const std::array<std::string_view, N>& keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace pellora::cores
