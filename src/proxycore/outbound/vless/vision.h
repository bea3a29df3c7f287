#pragma once

// The VLESS flow "xtls-rprx-vision", as publicly described. Pure: no I/O.
//
// While the connection carries the inner TLS handshake, each direction's
// data goes in padded blocks, the first of them after the user's UUID:
//
//   [UUID(16), first block only] COMMAND(1) CONTENT_LENGTH(2) PADDING_LENGTH(2)
//   CONTENT PADDING(random)
//
//   COMMAND 0 = more padded blocks follow, 1 = padding ends (the stream
//   goes on unframed inside the outer TLS), 2 = direct: what follows this
//   block goes straight over the TCP connection, outside the outer TLS,
//   since it is inner TLS 1.3 application data already.
//
// A side sends "direct" once it has seen an inner TLS 1.3 handshake
// (a ClientHello, then a ServerHello that selects version 0x0304) and it
// writes the first inner application data record; it sends "end" when the
// first packets show no such handshake.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::proxycore::outbound::vless {

inline constexpr std::string_view kVisionFlow = "xtls-rprx-vision";

enum class VisionCommand : uint8_t { kContinue = 0, kEnd = 1, kDirect = 2 };

// The request add-ons that name the flow (protobuf: field 1, the flow).
std::string VisionAddons();

// Blocks carry at most this much content; longer writes take several.
inline constexpr std::size_t kMaxVisionContent = 8192 - 16 - 5 - 900;

// Appends one block of at most kMaxVisionContent bytes of `content`.
// `uuid` is non-empty for the first block only. Handshake-sized content
// (under 900 bytes, while the inner handshake runs) gets long padding, so
// that the sizes of the handshake messages do not show.
void AppendVisionBlock(std::string& out, std::string_view uuid, VisionCommand command, std::string_view content,
                       bool long_padding);

// Reads the blocks of one direction. Content goes to `out`; after a block
// whose command is "end" the bytes pass through unchanged; after "direct"
// the caller stops feeding (what follows comes over the TCP connection).
class VisionUnpadder {
 public:
  explicit VisionUnpadder(std::string uuid) : uuid_(std::move(uuid)) {}

  // False for a stream that is not a valid block sequence (wrong UUID, an
  // unknown command).
  bool Feed(std::string_view bytes, std::string& out);
  bool direct() const { return direct_; }
  // The blocks ended ("end" or "direct").
  bool ended() const { return state_ == State::kPlain; }

 private:
  // Moves on once the current block's content and padding are all read.
  void EndBlockIfRead();

  enum class State { kUuid, kHeader, kContent, kPadding, kPlain };
  State state_ = State::kUuid;
  std::string uuid_;
  std::string pending_;  // a UUID or header that arrived in pieces
  std::size_t content_left_ = 0;
  std::size_t padding_left_ = 0;
  VisionCommand command_ = VisionCommand::kContinue;
  bool direct_ = false;
};

// Watches the first packets of both directions for an inner TLS 1.3
// handshake.
class InnerTlsFilter {
 public:
  static constexpr int kPacketsToFilter = 8;

  void SeeClientPacket(std::string_view packet);
  void SeeServerPacket(std::string_view packet);
  // Inner TLS 1.3 seen: application data may go direct.
  bool tls13() const { return tls13_; }
  // The first packets went by without an inner TLS 1.3 handshake: padding
  // may end.
  bool gave_up() const { return !tls13_ && packets_left_ <= 0; }

 private:
  int packets_left_ = kPacketsToFilter;
  bool client_hello_ = false;
  bool tls13_ = false;
};

// True when `packet` starts with an inner TLS application data record.
bool StartsWithApplicationData(std::string_view packet);

}  // namespace pellora::proxycore::outbound::vless
