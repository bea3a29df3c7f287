#include "proxycore/transport/tls13/client_hello.h"

#include <algorithm>

#include "base/hex.h"
#include "base/token.h"
#include "proxycore/transport/tls13/byte_reader.h"
#include "wire/ip_address.h"

namespace pellora::proxycore::transport::tls13 {

namespace {

uint16_t RandomGrease() { return static_cast<uint16_t>(0x0a0a + 0x1010 * RandomBelow(16)); }

// The GREASE values of one hello: one per list, and two different ones for
// the two GREASE extensions, as BoringSSL draws them.
struct GreaseValues {
  uint16_t cipher = RandomGrease();
  uint16_t group = RandomGrease();
  uint16_t version = RandomGrease();
  uint16_t signature = RandomGrease();
  uint16_t first_extension = RandomGrease();
  uint16_t last_extension = 0;
  GreaseValues() {
    last_extension = RandomGrease();
    if (last_extension == first_extension) last_extension ^= 0x1010;
  }
};

std::string U16List(const std::vector<uint16_t>& values, uint16_t grease, std::size_t length_width) {
  std::string body;
  for (uint16_t value : values) AppendU16(body, value == kGrease ? grease : value);
  std::string out;
  AppendVector(out, body, length_width);
  return out;
}

std::string ServerNameBody(const std::string& name) {
  std::string entry(1, '\0');  // host_name
  AppendVector(entry, name, 2);
  std::string out;
  AppendVector(out, entry, 2);
  return out;
}

std::string AlpnBody(const std::vector<std::string>& names) {
  std::string list;
  for (const auto& name : names) AppendVector(list, name, 1);
  std::string out;
  AppendVector(out, list, 2);
  return out;
}

std::string KeyShareBody(const HelloShape& shape, const HelloParams& params, uint16_t grease) {
  std::string list;
  for (uint16_t group : shape.key_share_groups) {
    if (group == kGrease) {
      AppendU16(list, grease);
      AppendVector(list, std::string(1, '\0'), 2);
      continue;
    }
    for (const auto& [share_group, public_key] : params.key_shares) {
      if (share_group != group) continue;
      AppendU16(list, group);
      AppendVector(list, public_key, 2);
    }
  }
  std::string out;
  AppendVector(out, list, 2);
  return out;
}

// An encrypted_client_hello of the outer kind with HKDF-SHA256 and
// AES-128-GCM, a random config id, encapsulated key and payload.
std::string EchGreaseBody(const HelloShape& shape) {
  std::string out{0x00, 0x00, 0x01, 0x00, 0x01};
  out += RandomBytes(1);
  AppendVector(out, RandomBytes(32), 2);
  std::size_t size = shape.ech_payload_sizes[RandomBelow(static_cast<uint32_t>(shape.ech_payload_sizes.size()))];
  AppendVector(out, RandomBytes(size), 2);
  return out;
}

// The body of one extension; nullopt when the extension is left out (SNI
// for an IP literal or no name, padding that is not needed).
std::optional<std::string> ExtensionBody(const ExtensionPlan& plan, const HelloShape& shape, const HelloParams& params,
                                         const GreaseValues& grease) {
  switch (plan.kind) {
    case ExtensionKind::kGreaseFirst:
      return std::string();
    case ExtensionKind::kGreaseLast:
      return std::string(1, '\0');
    case ExtensionKind::kServerName:
      if (params.server_name.empty() || wire::ParseIp(params.server_name)) return std::nullopt;
      return ServerNameBody(params.server_name);
    case ExtensionKind::kSupportedGroups:
      return U16List(shape.groups, grease.group, 2);
    case ExtensionKind::kKeyShare:
      return KeyShareBody(shape, params, grease.group);
    case ExtensionKind::kSignatureAlgorithms:
      return U16List(shape.signature_algorithms, grease.signature, 2);
    case ExtensionKind::kSupportedVersions:
      return U16List(shape.versions, grease.version, 1);
    case ExtensionKind::kAlpn: {
      if (!params.alpn.empty()) return AlpnBody(params.alpn);
      return AlpnBody(std::vector<std::string>(shape.alpn.begin(), shape.alpn.end()));
    }
    case ExtensionKind::kCompressCertificate:
      return U16List(shape.certificate_compression, 0, 1);
    case ExtensionKind::kEchGrease:
      return EchGreaseBody(shape);
    case ExtensionKind::kPadding:
      return std::nullopt;  // added last, once the length is known
    case ExtensionKind::kFixed:
      return std::string(HexDecode(plan.body).value_or(""));
  }
  return std::nullopt;
}

uint16_t TypeOf(const ExtensionPlan& plan, const GreaseValues& grease) {
  if (plan.kind == ExtensionKind::kGreaseFirst) return grease.first_extension;
  if (plan.kind == ExtensionKind::kGreaseLast) return grease.last_extension;
  return plan.type;
}

// The order of this hello's extensions: the shape's, or for a shuffling
// shape a random permutation of all but the GREASE ones.
std::vector<const ExtensionPlan*> ExtensionOrder(const HelloShape& shape) {
  std::vector<const ExtensionPlan*> order;
  for (const auto& plan : shape.extensions) order.push_back(&plan);
  if (!shape.shuffle_extensions) return order;
  std::vector<std::size_t> movable;
  for (std::size_t i = 0; i < order.size(); ++i) {
    ExtensionKind kind = order[i]->kind;
    if (kind != ExtensionKind::kGreaseFirst && kind != ExtensionKind::kGreaseLast) movable.push_back(i);
  }
  for (std::size_t i = movable.size(); i > 1; --i) {
    std::swap(order[movable[i - 1]], order[movable[RandomBelow(static_cast<uint32_t>(i))]]);
  }
  return order;
}

std::string Assemble(const std::string& head, const std::string& extensions) {
  std::string body = head;
  AppendVector(body, extensions, 2);
  std::string message(1, static_cast<char>(kClientHelloType));
  AppendVector(message, body, 3);
  return message;
}

}  // namespace

std::string BuildClientHello(const HelloShape& shape, const HelloParams& params) {
  GreaseValues grease;
  std::string head;
  AppendU16(head, 0x0303);
  head += params.random;
  AppendVector(head, params.session_id, 1);
  head += U16List(shape.cipher_suites, grease.cipher, 2);
  head += std::string{0x01, 0x00};
  std::string extensions;
  bool pads = false;
  for (const ExtensionPlan* plan : ExtensionOrder(shape)) {
    pads = pads || plan->kind == ExtensionKind::kPadding;
    auto body = ExtensionBody(*plan, shape, params, grease);
    if (!body) continue;
    AppendU16(extensions, TypeOf(*plan, grease));
    AppendVector(extensions, *body, 2);
  }
  std::string message = Assemble(head, extensions);
  // BoringSSL's rule: a hello of 256 to 511 bytes grows to 512, a size no
  // middlebox is known to choke on.
  std::size_t unpadded = message.size();
  if (pads && unpadded >= 0x100 && unpadded < 0x200) {
    std::size_t fill = std::max<std::size_t>(0x200 - unpadded, 4 + 1) - 4;
    AppendU16(extensions, 0x0015);
    AppendVector(extensions, std::string(fill, '\0'), 2);
    message = Assemble(head, extensions);
  }
  return message;
}

std::optional<ParsedClientHello> ParseClientHello(std::string_view message) {
  ByteReader reader(message);
  if (reader.U8() != kClientHelloType) return std::nullopt;
  ByteReader body(reader.Vector(3));
  if (!reader.done()) return std::nullopt;
  ParsedClientHello hello;
  body.U16();
  hello.random = body.Take(32);
  hello.session_id = body.Vector(1);
  ByteReader suites(body.Vector(2));
  while (suites.ok() && !suites.empty()) hello.cipher_suites.push_back(suites.U16());
  hello.compression_methods = body.Vector(1);
  ByteReader extensions(body.Vector(2));
  while (extensions.ok() && !extensions.empty()) {
    uint16_t type = extensions.U16();
    hello.extensions.emplace_back(type, extensions.Vector(2));
  }
  if (!body.done() || !suites.done() || !extensions.done() || hello.session_id.size() > 32) return std::nullopt;
  return hello;
}

std::optional<std::string> FindKeyShare(const ParsedClientHello& hello, uint16_t group) {
  for (const auto& [type, body] : hello.extensions) {
    if (type != 0x0033) continue;
    ByteReader list(body);
    ByteReader shares(list.Vector(2));
    while (shares.ok() && !shares.empty()) {
      uint16_t share_group = shares.U16();
      std::string_view key = shares.Vector(2);
      if (share_group == group && shares.ok()) return std::string(key);
    }
  }
  return std::nullopt;
}

}  // namespace pellora::proxycore::transport::tls13
