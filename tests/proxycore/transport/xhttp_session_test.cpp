// The request targets of an xhttp session, which the server reads the mode,
// session and packet order from, and what "auto" picks.

#include "proxycore/transport/xhttp_session.h"

#include <gtest/gtest.h>

namespace pellora::proxycore::transport::xhttp {
namespace {

TEST(XhttpSessionTest, TargetsCarryPathSessionAndSequence) {
  struct Case {
    std::string path;
    std::string session;
    std::optional<uint64_t> seq;
    std::string target;
  } cases[] = {
      {"", "", std::nullopt, "/"},          {"/xh", "", std::nullopt, "/xh/"}, {"xh/", "5e", std::nullopt, "/xh/5e"},
      {"/xh?ed=2048", "5e", 0, "/xh/5e/0"}, {"/a/b/", "5e", 17, "/a/b/5e/17"},
  };
  for (const auto& c : cases) EXPECT_EQ(RequestTarget(BasePath(c.path), c.session, c.seq), c.target) << c.path;
}

TEST(XhttpSessionTest, PaddingGoesInTheRefererWithinItsBounds) {
  EXPECT_EQ(PaddingReferer("https", "cdn.example", "/xh/", 100),
            "https://cdn.example/xh/?x_padding=" + std::string(100, 'X'));
  for (int i = 0; i < 200; ++i) {
    const std::size_t size = RandomPadding();
    EXPECT_TRUE(size >= 100 && size <= 1000) << size;
  }
}

TEST(XhttpSessionTest, ModesByNameAndWhatAutoStandsFor) {
  struct Case {
    const char* name;
    std::optional<Mode> mode;
    Mode plain;    // resolved without REALITY
    Mode reality;  // resolved behind REALITY
  } cases[] = {
      {"", Mode::kAuto, Mode::kPacketUp, Mode::kStreamOne},
      {"auto", Mode::kAuto, Mode::kPacketUp, Mode::kStreamOne},
      {"packet-up", Mode::kPacketUp, Mode::kPacketUp, Mode::kPacketUp},
      {"stream-up", Mode::kStreamUp, Mode::kStreamUp, Mode::kStreamUp},
      {"stream-one", Mode::kStreamOne, Mode::kStreamOne, Mode::kStreamOne},
      {"stream-down", std::nullopt, Mode::kAuto, Mode::kAuto},
      {"Packet-Up", std::nullopt, Mode::kAuto, Mode::kAuto},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseMode(c.name), c.mode) << c.name;
    if (!c.mode) continue;
    EXPECT_EQ(ResolveMode(*c.mode, false), c.plain) << c.name;
    EXPECT_EQ(ResolveMode(*c.mode, true), c.reality) << c.name;
  }
}

TEST(XhttpSessionTest, SessionIdsAreFreshVersion4Uuids) {
  const std::string a = NewSessionId();
  const std::string b = NewSessionId();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(a[dash], '-') << a;
  EXPECT_EQ(a[14], '4') << a;
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos) << a;
}

}  // namespace
}  // namespace pellora::proxycore::transport::xhttp
