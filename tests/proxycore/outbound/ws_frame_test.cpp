// WebSocket frames as the client sees them: heads and masking of what it
// sends, and in-place decoding of what the server sends, split anywhere.

#include "proxycore/transport/ws_frame.h"

#include <gtest/gtest.h>

#include "base/hex.h"

namespace pellora::proxycore::transport::ws {
namespace {

// An unmasked frame as a server sends it.
std::string ServerFrame(uint8_t first_byte, std::string_view payload) {
  std::string frame(1, static_cast<char>(first_byte));
  if (payload.size() < 126) {
    frame += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xFFFF) {
    frame += '\x7E';
    for (int i = 1; i >= 0; --i) frame += static_cast<char>(payload.size() >> (8 * i));
  } else {
    frame += '\x7F';
    for (int i = 7; i >= 0; --i) frame += static_cast<char>(payload.size() >> (8 * i));
  }
  return frame + std::string(payload);
}

// Feeds `wire` in pieces of `step` bytes, keeping undecoded bytes in front
// of the next piece as the stream does; returns the data and the pings.
std::string DecodeInPieces(const std::string& wire, std::size_t step, std::string& pings, bool& closed) {
  ServerFrameDecoder decoder;
  std::string data, kept;
  for (std::size_t pos = 0; pos < wire.size() && !decoder.closed(); pos += step) {
    std::string input = kept + wire.substr(pos, step);
    auto result = decoder.Decode(input.data(), input.size());
    EXPECT_FALSE(result.bad);
    EXPECT_LE(input.size() - result.consumed, ServerFrameDecoder::kMaxKept);
    data.append(input, 0, result.payload);
    kept = input.substr(result.consumed);
    std::string ping;
    if (decoder.TakePing(ping)) pings += "[" + ping + "]";
  }
  closed = decoder.closed();
  return data;
}

TEST(WsFrameTest, DataFramesDecodeInPlaceAcrossAnySplit) {
  const std::string medium(300, 'm'), large(70000, 'L');
  const std::string wire = ServerFrame(0x82, "abc") + ServerFrame(0x89, "hi") + ServerFrame(0x02, medium) +
                           ServerFrame(0x8A, "pong") + ServerFrame(0x80, large) + ServerFrame(0x81, "text") +
                           ServerFrame(0x88, "\x03\xE8") + ServerFrame(0x82, "after the close");
  for (std::size_t step : {1u, 2u, 3u, 9u, 130u, 4096u, 1u << 20}) {
    std::string pings;
    bool closed = false;
    EXPECT_EQ(DecodeInPieces(wire, step, pings, closed), "abc" + medium + large + "text") << step;
    EXPECT_EQ(pings, "[hi]") << step;
    EXPECT_TRUE(closed) << step;
  }
}

TEST(WsFrameTest, ProtocolViolationsEndTheConnection) {
  struct Case {
    const char* name;
    std::string wire;
  } cases[] = {
      {"masked by the server", std::string("\x82\x80\0\0\0\0", 6)},
      {"reserved bit without an extension", ServerFrame(0xC2, "x")},
      {"reserved data opcode", ServerFrame(0x83, "x")},
      {"reserved control opcode", ServerFrame(0x8B, "x")},
      {"fragmented ping", ServerFrame(0x09, "x")},
      {"control payload over 125 bytes", ServerFrame(0x89, std::string(126, 'p'))},
      {"length with the top bit set", HexDecode("827f8000000000000001").value()},
  };
  for (const auto& c : cases) {
    ServerFrameDecoder decoder;
    std::string input = ServerFrame(0x82, "ok") + c.wire;
    auto result = decoder.Decode(input.data(), input.size());
    EXPECT_TRUE(result.bad) << c.name;
  }
}

TEST(WsFrameTest, ClientFramesAreMaskedWithTheRightLengthForm) {
  const MaskKey key = {'\x01', '\x02', '\x03', '\x04'};
  struct Case {
    uint64_t size;
    const char* head_hex;
  } cases[] = {
      {0, "828001020304"},
      {125, "82fd01020304"},
      {126, "82fe007e01020304"},
      {65535, "82feffff01020304"},
      {65536, "82ff000000000001000001020304"},
  };
  for (const auto& c : cases) {
    std::string head;
    AppendClientHead(kBinary, c.size, key, head);
    EXPECT_EQ(HexEncode(head), c.head_hex) << c.size;
  }
  std::string payload = "masked in pieces at any offset";
  std::string expected = payload;
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] ^= key[i % 4];
  Mask(payload.data(), 5, key);
  Mask(payload.data() + 5, payload.size() - 5, key, 5);
  EXPECT_EQ(payload, expected);
  // The example of RFC 6455, section 1.3.
  EXPECT_EQ(AcceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
}  // namespace pellora::proxycore::transport::ws
