#include "base/json.h"

#include <gtest/gtest.h>

namespace pellora::json {
namespace {

// Write and AppendString, which writes large answers without a Value, give
// the same text.
TEST(JsonWrite, EscapesHtmlSeparatorsAndInvalidUtf8) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"ok\xFFok", "\"ok\xEF\xBF\xBDok\""},
      {"\xC3\x28", "\"\xEF\xBF\xBD(\""},                               // bad continuation byte
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                    // truncated: one U+FFFD per byte
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},    // surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                    // overlong "/"
      {"\xF0\x9F\x98\x80 \xD0\xAF", "\"\xF0\x9F\x98\x80 \xD0\xAF\""},  // valid multi-byte kept
      {"tab\tquote\"back\\", R"("tab\tquote\"back\\")"},
      {"\x01\x1F\b\f\n\r\x7F", R"("\u0001\u001f\b\f\n\r)"
                               "\x7F\""},  // controls; DEL stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Write(Value(c.in)), c.want) << c.in;
    std::string appended = "[";
    AppendString(c.in, appended);
    EXPECT_EQ(appended, "[" + c.want) << c.in;
  }
}

TEST(JsonWrite, InvalidUtf8InMemberNamesIsReplacedToo) {
  Value v = Map{{"k\xFF", "v<"}};
  EXPECT_EQ(Write(v), "{\"k\xEF\xBF\xBD\":\"v\\u003c\"}");
}

TEST(JsonWrite, MapsSortByteOrderRecordsKeepDeclaredOrder) {
  Value record = Value::object();
  record["zeta"] = 1;
  record["alpha"] = 2;
  Value map = Map{{"b", 1}, {"B", 2}, {"a", record}, {"_", nullptr}, {"\xC3\xA9", true}};
  EXPECT_EQ(Write(map), R"({"B":2,"_":null,"a":{"zeta":1,"alpha":2},"b":1,"é":true})");
}

TEST(JsonWrite, IndentedUsesTwoSpaces) {
  Value map = Map{{"list", Value::array({1, "x"})}, {"empty", Value::object()}, {"none", Value::array()}};
  EXPECT_EQ(Write(map, Style::kIndented),
            "{\n  \"empty\": {},\n  \"list\": [\n    1,\n    \"x\"\n  ],\n  \"none\": []\n}");
}

TEST(JsonParse, GenericObjectsComeBackSortedAndLastDuplicateWins) {
  auto v = Parse(R"( {"z": 1, "a": {"y": 2, "b": 3}, "z": 4} )");
  ASSERT_TRUE(v);
  EXPECT_EQ(Write(*v), R"({"a":{"b":3,"y":2},"z":4})");
}

TEST(JsonParse, RejectsBadTextAndExcessiveNesting) {
  for (std::string_view bad : {"", "{", "[1,]", "{\"a\":1} x", "nul", "{'a':1}", "\"\\x\""}) {
    EXPECT_FALSE(Parse(bad)) << bad;
  }
  std::string deep(2000, '[');
  deep += std::string(2000, ']');
  EXPECT_FALSE(Parse(deep));
  std::string ok(500, '[');
  ok += std::string(500, ']');
  EXPECT_TRUE(Parse(ok));
}

TEST(JsonParse, InvalidUtf8InStringsBecomesReplacementCharacter) {
  auto v = Parse("\"a\xFF\"");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get<std::string>(), "a\xEF\xBF\xBD");
}

TEST(JsonParse, LoneSurrogateEscapesBecomeReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {R"("a\ud800b")", "a" + fffd + "b"},        // high alone
      {R"("\udc00")", fffd},                      // low alone
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},  // a pair is one character
      {R"("\ud83d\u0041")", fffd + "A"},          // high before a non-surrogate
      {R"("\ud83d")", fffd},                      // high at the end
      {R"("\\ud800")", "\\ud800"},                // an escaped backslash, then text
      {R"("\"\ud800")", "\"" + fffd},             // after an escaped quote
  };
  for (const auto& c : cases) {
    auto v = Parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->get<std::string>(), c.want) << c.text;
  }
  auto object = Parse(R"({"\ud800":"x","n":"\udfff"})");
  ASSERT_TRUE(object);
  EXPECT_EQ((*object)[fffd], "x");
  EXPECT_EQ((*object)["n"], fffd);
  EXPECT_FALSE(Parse(R"("\ud80")"));  // a short escape stays an error
}

struct Sample {
  std::string name;
  bool on = false;
  int count = 0;
  uint64_t bytes = 0;
  std::vector<std::string> tags;
};

bool Read(const Value& v, Sample& s) {
  return Reader(v)
      .Field("name", s.name)
      .Field("on", s.on)
      .Field("count", s.count)
      .Field("bytes", s.bytes)
      .Field("tags", s.tags)
      .ok();
}

TEST(JsonRead, ExactNameFirstThenAnyLetterCase) {
  Sample s;
  ASSERT_TRUE(Decode(R"({"NAME":"upper","name":"exact","ON":true,"Count":7,"extra":{"x":1}})", s));
  EXPECT_EQ(s.name, "exact");
  EXPECT_TRUE(s.on);
  EXPECT_EQ(s.count, 7);

  Sample t;
  ASSERT_TRUE(Decode(R"({"nAmE":"folded"})", t));
  EXPECT_EQ(t.name, "folded");
}

TEST(JsonRead, NullAndMissingLeaveFieldsAlone) {
  Sample s{.name = "kept", .count = 3, .tags = {"x"}};
  ASSERT_TRUE(Decode(R"({"name":null,"tags":null})", s));
  EXPECT_EQ(s.name, "kept");
  EXPECT_EQ(s.count, 3);
  EXPECT_TRUE(s.tags.empty());  // a null list is an empty list
  Sample n;
  EXPECT_TRUE(Decode("null", n));
}

TEST(JsonRead, RequiredFieldFailsWhenMissingOrNull) {
  auto read = [](std::string_view text, std::string& name) {
    auto value = Parse(text);
    return value && Reader(*value).RequiredField("name", name).ok();
  };
  std::string name;
  ASSERT_TRUE(read(R"({"NAME":"folded"})", name));
  EXPECT_EQ(name, "folded");
  for (std::string_view bad : {R"({})", R"({"name":null})", R"({"name":1})", "null"}) {
    std::string kept = "kept";
    EXPECT_FALSE(read(bad, kept)) << bad;
    EXPECT_EQ(kept, "kept") << bad;
  }
}

TEST(JsonRead, TypeMismatchFailsTheWholeRead) {
  for (std::string_view bad : {
           R"({"name":1})",
           R"({"on":"true"})",
           R"({"count":1.5})",
           R"({"count":"1"})",
           R"({"count":4294967296})",
           R"({"bytes":-1})",
           R"({"tags":"a"})",
           R"({"tags":["a",2]})",
           R"([])",
           R"("text")",
           "",
       }) {
    Sample s;
    EXPECT_FALSE(Decode(bad, s)) << bad;
  }
  Sample big;
  ASSERT_TRUE(Decode(R"({"bytes":18446744073709551615,"count":-2147483648})", big));
  EXPECT_EQ(big.bytes, UINT64_MAX);
  EXPECT_EQ(big.count, INT32_MIN);
}

}  // namespace
}  // namespace pellora::json
