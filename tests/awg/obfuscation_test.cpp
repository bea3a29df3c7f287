// The AmneziaWG wire changes as pure functions: framing each message kind
// and telling kinds apart again, the signature packet language, and the
// datagrams sent before an initiation.

#include "awg/obfuscation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "awg/messages.h"
#include "hex_bytes.h"

namespace pellora::awg {
namespace {

constexpr std::array<MessageKind, 4> kKinds = {MessageKind::kInitiation, MessageKind::kResponse,
                                               MessageKind::kCookieReply, MessageKind::kTransport};

Obfuscation Obfuscated() {
  Obfuscation o;
  o.padding = {15, 56, 32, 16};
  o.headers = {{{100, 103}, {200, 200}, {300, 399}, {400, 4000000000}}};
  return o;
}

TEST(Obfuscation, EveryKindIsFramedAndToldApartAgain) {
  RandomStream random;
  for (const Obfuscation& settings : {Obfuscation{}, Obfuscated()}) {
    for (MessageKind kind : kKinds) {
      const auto index = static_cast<std::size_t>(kind);
      // A transport message longer than the smallest one, to show sizes above it pass.
      const std::size_t size = kMessageSizes[index] + (kind == MessageKind::kTransport ? 64 : 0);
      std::vector<uint8_t> datagram;
      auto message = StartDatagram(settings, kind, size, datagram, random);
      std::fill(message.begin() + 4, message.end(), 0x5a);
      EXPECT_EQ(datagram.size(), settings.padding[index] + size);
      EXPECT_TRUE(settings.headers[index].Contains(ReadLe32(message, 0)));

      auto unframed = Unframe(settings, datagram);
      ASSERT_TRUE(unframed) << to_string(kind);
      EXPECT_EQ(unframed->kind, kind);
      EXPECT_EQ(unframed->message.data(), message.data());
      EXPECT_EQ(unframed->message.size(), size);
    }
  }
}

TEST(Obfuscation, DatagramsOfNoKindAreDropped) {
  RandomStream random;
  const Obfuscation settings = Obfuscated();
  auto frame = [&](MessageKind kind, std::size_t size) {
    std::vector<uint8_t> datagram;
    StartDatagram(settings, kind, size, datagram, random);
    return datagram;
  };
  struct Case {
    std::string name;
    std::vector<uint8_t> datagram;
  };
  auto wrong_header = frame(MessageKind::kInitiation, 148);
  WriteLe32(wrong_header, settings.padding[0], 104);
  auto plain_wireguard = std::vector<uint8_t>(148, 0);
  plain_wireguard[0] = 1;
  const Case cases[] = {
      {"initiation one byte short", frame(MessageKind::kInitiation, 147)},
      {"initiation type out of range", wrong_header},
      {"plain WireGuard initiation", plain_wireguard},
      {"transport shorter than a keepalive", frame(MessageKind::kTransport, 31)},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    auto datagram = c.datagram;
    EXPECT_FALSE(Unframe(settings, datagram)) << c.name;
  }
}

TEST(Obfuscation, SenderPicksEveryHeaderValueOfItsRange) {
  RandomStream random;
  const Obfuscation settings = Obfuscated();
  std::set<uint32_t> seen;
  std::vector<uint8_t> datagram;
  for (int i = 0; i < 400; ++i) {
    seen.insert(ReadLe32(StartDatagram(settings, MessageKind::kInitiation, 148, datagram, random), 0));
  }
  EXPECT_EQ(seen, (std::set<uint32_t>{100, 101, 102, 103}));
}

TEST(SignaturePacket, RendersEachTag) {
  RandomStream random;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(0x01020304));
  auto render = [&](std::string_view text) {
    auto packet = SignaturePacket::Parse(text);
    EXPECT_TRUE(packet) << text;
    return packet ? packet->Render(random, 0x0a0b0c0d, now) : std::vector<uint8_t>{};
  };
  EXPECT_EQ(Hex(render("<b 0xDEADbeef>")), "deadbeef");
  EXPECT_EQ(Hex(render("<t>")), "01020304");
  EXPECT_EQ(Hex(render(" <c>  <b 0x00> ")), "0a0b0c0d00");
  EXPECT_TRUE(render("").empty());

  auto mixed = render("<b 0x01><r 5><rd 6><rc 7>");
  ASSERT_EQ(mixed.size(), 1u + 5 + 6 + 7);
  EXPECT_EQ(mixed[0], 1);
  EXPECT_TRUE(std::all_of(mixed.begin() + 6, mixed.begin() + 12, [](uint8_t c) { return c >= '0' && c <= '9'; }));
  EXPECT_TRUE(std::all_of(mixed.begin() + 12, mixed.end(), [](uint8_t c) { return std::isalpha(c); }));
  EXPECT_NE(render("<r 16>"), render("<r 16>"));
}

TEST(SignaturePacket, RefusesMalformedDescriptions) {
  for (std::string_view text :
       {"<b 0xabc>", "<b deadbeef>", "<b 0x>", "<b 0x00", "<r 0>", "<r>", "<r x>", "<rd -1>", "<x 1>", "<t 1>", "<c 0>",
        "<r 1 2>", "b 0x00", "<b 0x00>junk", "<r 65508>", "<r 65000><r 508>"}) {
    EXPECT_FALSE(SignaturePacket::Parse(text)) << text;
  }
  EXPECT_TRUE(SignaturePacket::Parse("<r 65000><r 507>"));
}

TEST(Obfuscation, PreambleIsTheSignaturePacketsThenTheJunk) {
  RandomStream random;
  Obfuscation settings;
  settings.signatures[0] = *SignaturePacket::Parse("<b 0xaa><c>");
  settings.signatures[2] = *SignaturePacket::Parse("<b 0xbb><c>");
  settings.junk_count = 3;
  settings.junk_min = 10;
  settings.junk_max = 12;
  uint32_t counter = 7;
  auto datagrams = Preamble(settings, random, counter, std::chrono::system_clock::now());
  ASSERT_EQ(datagrams.size(), 5u);
  EXPECT_EQ(Hex(datagrams[0]), "aa00000007");
  EXPECT_EQ(Hex(datagrams[1]), "bb00000008");
  EXPECT_EQ(counter, 9u);
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_GE(datagrams[i].size(), 10u);
    EXPECT_LE(datagrams[i].size(), 12u);
  }
  EXPECT_TRUE(Preamble(Obfuscation{}, random, counter, std::chrono::system_clock::now()).empty());
}

}  // namespace
}  // namespace pellora::awg
