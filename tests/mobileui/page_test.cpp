#include "mobileui/page.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace pellora::mobileui {
namespace {

constexpr const char* kPolicy =
    "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; font-src data:; img-src data:; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

TEST(Page, AssembledFromEveryAsset) {
  const std::string page = HTML();
  for (const char* placeholder : {"__FONT__", "__CSS__", "__ICONS__", "__STARS__", "__FIELD__", "__APP__"}) {
    EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder;
  }
  EXPECT_NE(page.find(std::string("content=\"") + kPolicy + "\""), std::string::npos);
  for (const char* asset : {"style.css", "icons.json", "stars.json", "field.js", "app.js"}) {
    EXPECT_NE(page.find(*Asset(asset)), std::string::npos) << asset;
  }
  // The font in standard Base64: four characters for every three bytes,
  // the last group padded.
  const auto font = Asset("Roboto.ttf");
  ASSERT_TRUE(font && font->size() > 100000);
  const std::string encoded = Base64Encode(*font);
  EXPECT_EQ(encoded.size(), (font->size() + 2) / 3 * 4);
  EXPECT_NE(page.find("data:font/ttf;base64," + encoded), std::string::npos);
  EXPECT_TRUE(Asset("OFL.txt").has_value());
  EXPECT_FALSE(Asset("missing.js").has_value());
}

TEST(Page, PlaceholdersAreReplacedInOnePass) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"<style>__CSS__</style>", "<style>a{}/*__APP__*/</style>"},  // inserted text is not scanned again
      {"__APP____APP__", "run()run()"},                             // every occurrence
      {"__CS__CSS__", "__CSa{}/*__APP__*/"},                        // a near miss stays
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceOnce(c.text, {{"__CSS__", "a{}/*__APP__*/"}, {"__APP__", "run()"}}), c.want) << c.text;
  }
}

}  // namespace
}  // namespace pellora::mobileui
