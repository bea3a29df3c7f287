/*
 * Checks how preferences are written, loaded, validated and handed to the engine. Saving and
 * loading run against a temporary home, while validation through Checked is tested on values in
 * memory: it either returns a normalised copy or the error of the first rule broken. Unknown modes
 * are replaced and not refused, whereas limits and bad names are errors.
 */
#include "shell/preferences.h"

#include <gtest/gtest.h>

#include "winhost/private_state.h"
#include "winhost/temp_home.h"

namespace pellora::shell {
namespace {

// Folds success and failure into one string, so a table can list either as the expected outcome.
std::string Outcome(const Result<Preferences>& result) { return result ? "ok" : result.error().text(); }

std::vector<std::string> Many(std::size_t count, const std::string& item) { return std::vector(count, item); }

TEST(Preferences, StoredFormHasEveryMemberInOrder) {
  // The full text is compared, so adding, renaming or reordering a member fails here, as does a
  // changed default.
  EXPECT_EQ(json::Write(json::Value(Preferences{})),
            R"({"target":"","privateProtocol":"","deviceId":"","key":"","keyName":"","free":false,"tun":false,)"
            R"("tunMode":"","ads":false,"google":false,"showStats":true,"halloween":false,"countries":[],)"
            R"("strict":false,"appsMode":"black","apps":[],"siteMode":"off","sites":[]})");
}

TEST(Preferences, LoadedOverTheDefaults) {
  winhost::testing::TempHome home;
  EXPECT_TRUE(LoadPreferences(home.root()).ShowStats);  // no file yet

  Preferences saved;
  saved.Key = "alpha-key";
  saved.Sites = {"Пример.рф", "a.ru"};
  saved.TUN = true;
  ASSERT_TRUE(SavePreferences(home.root(), saved));
  auto loaded = LoadPreferences(home.root());
  // Comparing the written forms covers every stored member at once, including the site name
  // outside ASCII.
  EXPECT_EQ(json::Write(json::Value(loaded)), json::Write(json::Value(saved)));

  // Members the stored text lacks keep their defaults; unknown ones are ignored.
  ASSERT_TRUE(winhost::SavePrivateText(home.root() / kSettingsFile, R"({"key":"k","future":1})"));
  loaded = LoadPreferences(home.root());
  EXPECT_EQ(loaded.Key, "k");
  EXPECT_TRUE(loaded.ShowStats);
  EXPECT_EQ(loaded.AppsMode, "black");
  // A damaged file gives the defaults.
  ASSERT_TRUE(winhost::SavePrivateText(home.root() / kSettingsFile, R"({"key":7})"));
  // One member of the wrong type is enough: the number 7 for a key is not converted.
  EXPECT_EQ(LoadPreferences(home.root()).Key, "");
}

TEST(Preferences, LimitsAreCheckedInOrder) {
  struct Case {
    const char* name;
    Preferences p;
    std::string outcome;
  };
  // Most limits come as a pair, the last accepted value and the next one up. Two entries break two
  // rules each to fix the order: counts first, then application names, then sites. So 201 names
  // with blanks report the count, not the blank. An empty site passes, an empty application name
  // does not.
  const std::vector<Case> cases = {
      {"key of 2,048 bytes", {.Key = std::string(2048, 'k')}, "ok"},
      {"key of 2,049 bytes", {.Key = std::string(2049, 'k')}, kSettingsLimit},
      {"80 countries", {.Countries = Many(80, "DE")}, "ok"},
      {"81 countries", {.Countries = Many(81, "DE")}, kSettingsLimit},
      {"200 applications", {.Apps = Many(200, "telegram")}, "ok"},
      {"201 bad applications: counts first", {.Apps = Many(201, "a b")}, kSettingsLimit},
      {"500 sites", {.Sites = Many(500, "a.ru")}, "ok"},
      {"501 sites", {.Sites = Many(501, "a.ru")}, kSettingsLimit},
      {"Linux and Windows names", {.Apps = {"telegram-desktop", "TELEGRAM.EXE"}}, "ok"},
      {"a blank in a name", {.Apps = {"my app"}}, kInvalidApplication},
      {"a path", {.Apps = {"/usr/bin/app"}}, kInvalidApplication},
      {"an empty name", {.Apps = {""}}, kInvalidApplication},
      {"a name of 101 bytes", {.Apps = {std::string(101, 'a')}}, kInvalidApplication},
      {"a bad application before a bad site", {.Apps = {"a,b"}, .Sites = {"a/b"}}, kInvalidApplication},
      {"a site of 253 bytes and an empty one", {.Sites = {std::string(253, 's'), ""}}, "ok"},
      {"a site of 254 bytes", {.Sites = {std::string(254, 's')}}, kInvalidDomain},
      {"a site with a path", {.Sites = {"example.com/path"}}, kInvalidDomain},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(Checked(c.p)), c.outcome) << c.name;
  // The name keeps its case; checking does not lower it.
  EXPECT_EQ(Checked({.Apps = {"TELEGRAM.EXE"}})->Apps[0], "TELEGRAM.EXE");
}

TEST(Preferences, ModesAreNormalised) {
  struct Case {
    std::string appsMode, siteMode, tunMode;
    std::string wantApps, wantSites, wantTun;
  };
  // Modes match exactly, so "White", "Proxy" and "Global" count as unknown, just like an empty
  // text, and fall back to black, off and rules without an error.
  for (const Case& c :
       {Case{"White", "", "Global", "black", "off", "rules"},
        Case{"white", "direct", "global", "white", "direct", "global"},
        Case{"black", "proxy", "rules", "black", "proxy", "rules"}, Case{"", "Proxy", "", "black", "off", "rules"}}) {
    auto p = Checked({.TunMode = c.tunMode, .AppsMode = c.appsMode, .SiteMode = c.siteMode});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->AppsMode, c.wantApps);
    EXPECT_EQ(p->SiteMode, c.wantSites);
    EXPECT_EQ(p->TunMode, c.wantTun);
  }
}

TEST(Preferences, RoutingForTheEngine) {
  // Each member set here differs from its default, so one that RoutingOf failed to carry over
  // would show.
  const Preferences p{.TUN = true,
                      .TunMode = "global",
                      .Ads = true,
                      .AppsMode = "white",
                      .Apps = {"app"},
                      .SiteMode = "proxy",
                      .Sites = {"a.ru"}};
  const auto routing = RoutingOf(p);
  EXPECT_TRUE(routing.TUN);
  EXPECT_TRUE(routing.BlockAds);
  EXPECT_EQ(routing.TunMode, "global");
  EXPECT_EQ(routing.AppsMode, "white");
  EXPECT_EQ(routing.SiteMode, "proxy");
  EXPECT_EQ(routing.Apps, std::vector<std::string>{"app"});
  EXPECT_EQ(routing.Sites, std::vector<std::string>{"a.ru"});
}

}  // namespace
}  // namespace pellora::shell
