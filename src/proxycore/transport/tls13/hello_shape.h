#pragma once

// The ClientHello shapes of the browsers this client can look like: which
// cipher suites, groups, key shares, signature algorithms, versions and
// ALPN names they offer, which extensions they send in which order, where
// they put GREASE values, and how they pad.
//
// The shapes follow hellos captured from Debian's chromium 156 and
// firefox-esr 153 (tests/proxycore/transport/hellos) and public
// descriptions of Safari 18. One difference is on purpose: the browsers
// also offer the post-quantum hybrid group X25519MLKEM768 with a key share;
// this client cannot complete that exchange, so it leaves the group out
// rather than advertise a share a server could pick and break the handshake.

#include <cstdint>
#include <string_view>
#include <vector>

namespace pellora::proxycore::transport::tls13 {

// Stands for a fresh GREASE value (RFC 8701) wherever a list holds one.
inline constexpr uint16_t kGrease = 0x0a0a;
bool IsGrease(uint16_t value);

enum class ExtensionKind {
  kGreaseFirst,  // GREASE type, empty body
  kGreaseLast,   // GREASE type (not the first one's), one zero byte
  kServerName,
  kSupportedGroups,
  kKeyShare,
  kSignatureAlgorithms,
  kSupportedVersions,
  kAlpn,
  kCompressCertificate,
  kEchGrease,  // an encrypted_client_hello that carries random bytes
  kPadding,    // pads the hello to 512 bytes when it is 256 to 511 long
  kFixed,      // `type` with the fixed body `body` (hexadecimal)
};

struct ExtensionPlan {
  ExtensionKind kind;
  uint16_t type = 0;
  std::string_view body = {};
};

struct HelloShape {
  std::string_view name;
  // Chrome sends its extensions in a new random order on every connection;
  // the GREASE ones stay first and last.
  bool shuffle_extensions = false;
  std::vector<uint16_t> cipher_suites;
  std::vector<uint16_t> groups;
  std::vector<uint16_t> key_share_groups;  // kGrease: a one-byte GREASE share
  std::vector<uint16_t> signature_algorithms;
  std::vector<uint16_t> versions;
  std::vector<std::string_view> alpn;
  std::vector<uint16_t> certificate_compression;
  std::vector<std::size_t> ech_payload_sizes;  // one is picked per hello
  std::vector<ExtensionPlan> extensions;
};

// The names a proxy entry's "client-fingerprint" may carry: "chrome",
// "edge", "firefox", "safari", "ios" and "random".
bool IsKnownFingerprint(std::string_view name);
// The shape for `name`; "random" picks one of the browsers at each call.
// Null for an unknown name.
const HelloShape* PickHelloShape(std::string_view name);

}  // namespace pellora::proxycore::transport::tls13
