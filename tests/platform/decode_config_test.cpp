#include "platform/decode_config.h"

#include <gtest/gtest.h>

namespace pellora::platform {
namespace {

TEST(DecodeConfig, PicksTheFirstOutboundWithAServer) {
  struct Case {
    const char* name;
    const char* text;
    const char* want;  // the chosen object, written compactly
  } cases[] = {
      {"first without server is skipped",
       R"({"outbounds":[{"type":"direct"},{"server":"b","type":"vless"},{"server":"c"}]})",
       R"({"server":"b","type":"vless"})"},
      {"null server does not qualify", R"({"outbounds":[{"server":null},"text",{"server":0}]})", R"({"server":0})"},
      {"no qualifying outbound gives the whole object", R"({"outbounds":[{"tag":"x"}],"log":{}})",
       R"({"log":{},"outbounds":[{"tag":"x"}]})"},
      {"outbounds not an array", R"({"outbounds":{"server":"a"},"server":"top"})",
       R"({"outbounds":{"server":"a"},"server":"top"})"},
      {"bare outbound comes back whole", R"({"type":"trojan","server":"s","port":443})",
       R"({"port":443,"server":"s","type":"trojan"})"},
      {"null literal is an empty object", "null", "{}"},
  };
  for (const auto& c : cases) {
    auto got = DecodeConfig(c.text);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(json::Write(*got), c.want) << c.name;
  }
}

TEST(DecodeConfig, RejectsNonObjects) {
  for (std::string_view bad : {"[]", "[{\"server\":\"a\"}]", "\"text\"", "42", "", "{", "true"}) {
    EXPECT_FALSE(DecodeConfig(bad)) << bad;
  }
}

}  // namespace
}  // namespace pellora::platform
