#pragma once

// The ClientHello message in a browser's shape, and its parser (used by
// the tests that compare our hellos with captured ones, and by servers).
//
//   type=1 length(3) legacy_version=0x0303 random(32) session_id<0..32>
//   cipher_suites<2..> compression_methods<1..>=0 extensions<..>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proxycore/transport/tls13/hello_shape.h"

namespace pellora::proxycore::transport::tls13 {

inline constexpr uint8_t kClientHelloType = 1;
// Where the 32-byte session id starts in the message (after the type,
// length, version, random and the session id's length byte).
inline constexpr std::size_t kSessionIdOffset = 4 + 2 + 32 + 1;

struct HelloParams {
  std::string server_name;        // no SNI when empty or an IP literal
  std::vector<std::string> alpn;  // the shape's list when empty
  std::string random;             // 32 bytes
  std::string session_id;         // 32 bytes
  // The key shares' groups and public values, in the shape's order.
  std::vector<std::pair<uint16_t, std::string>> key_shares;
};

// The whole handshake message. GREASE values, the extension order of a
// shuffling shape and the ECH GREASE bytes are drawn at random.
std::string BuildClientHello(const HelloShape& shape, const HelloParams& params);

struct ParsedClientHello {
  std::string_view random;
  std::string_view session_id;
  std::vector<uint16_t> cipher_suites;
  std::string_view compression_methods;
  std::vector<std::pair<uint16_t, std::string_view>> extensions;  // in order, bodies
};

// Parses a whole ClientHello message (type and length first); nullopt when
// it is malformed. The views point into `message`.
std::optional<ParsedClientHello> ParseClientHello(std::string_view message);

// The public value of the hello's key share for `group`; nullopt when there
// is none or the key_share extension is malformed.
std::optional<std::string> FindKeyShare(const ParsedClientHello& hello, uint16_t group);

}  // namespace pellora::proxycore::transport::tls13
