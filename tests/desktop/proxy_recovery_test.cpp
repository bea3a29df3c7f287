#include "desktop/proxy_recovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "winhost/data_dir.h"
#include "winhost/private_state.h"
#include "winhost/temp_home.h"

namespace pellora::desktop {
namespace {

using winhost::ProxyState;

// Before main: GSettings of this binary use a keyfile in a temporary home.
winhost::testing::TempHome& Home() { return winhost::testing::SettingsHome("keyfile"); }
const bool kKeyfileBackend = (Home(), true);

const ProxyState kPrevious{0x5, "", "", "http://wpad.corp/proxy.pac"};
const ProxyState kApplied{0x3, "127.0.0.1:7890", "<local>", ""};

class RecoverProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = *winhost::DataDir();
    std::filesystem::remove(record());
  }
  std::filesystem::path record() const { return dir_ / kProxyRecoveryFile; }
  std::filesystem::path dir_;
};

TEST_F(RecoverProxyTest, NoRecordTouchesNothing) {
  ASSERT_TRUE(winhost::SetProxy(kApplied));
  EXPECT_TRUE(RecoverProxy(dir_));
  EXPECT_EQ(*winhost::QueryProxy(), kApplied);
}

TEST_F(RecoverProxyTest, RestoresOnceAndDeletesTheRecord) {
  ASSERT_TRUE(winhost::SavePrivate(record(), ProxyRecovery{kPrevious, kApplied}));
  ASSERT_TRUE(winhost::SetProxy(kApplied));
  ASSERT_TRUE(RecoverProxy(dir_));
  EXPECT_EQ(*winhost::QueryProxy(), kPrevious);
  EXPECT_FALSE(std::filesystem::exists(record()));
  // The next start finds nothing to recover.
  ASSERT_TRUE(winhost::SetProxy(kApplied));
  EXPECT_TRUE(RecoverProxy(dir_));
  EXPECT_EQ(*winhost::QueryProxy(), kApplied);
}

TEST_F(RecoverProxyTest, SettingsChangedMeanwhileAreLeftAlone) {
  ASSERT_TRUE(winhost::SavePrivate(record(), ProxyRecovery{kPrevious, kApplied}));
  const ProxyState users{0x3, "corp:3128", "<local>", ""};
  ASSERT_TRUE(winhost::SetProxy(users));
  ASSERT_TRUE(RecoverProxy(dir_));
  EXPECT_EQ(*winhost::QueryProxy(), users);
  EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(RecoverProxyTest, FailedRestoreKeepsTheRecord) {
  // The settings still hold what was applied, but the previous ones cannot
  // be written back (a zero byte): the record stays for the next try.
  const ProxyState unwritable{0x3, std::string("old\0:8080", 9), "", ""};
  ASSERT_TRUE(winhost::SavePrivate(record(), ProxyRecovery{unwritable, kApplied}));
  ASSERT_TRUE(winhost::SetProxy(kApplied));
  EXPECT_FALSE(RecoverProxy(dir_));
  EXPECT_TRUE(std::filesystem::exists(record()));
  EXPECT_EQ(*winhost::QueryProxy(), kApplied);
}

TEST_F(RecoverProxyTest, UnreadableRecordStaysAndNothingChanges) {
  ASSERT_TRUE(winhost::SetProxy(kApplied));
  // Sealed by "another user" (another key), and a damaged file.
  ::setenv("XDG_CONFIG_HOME", (Home().root() / "other-user").c_str(), 1);
  ASSERT_TRUE(winhost::SavePrivate(record(), ProxyRecovery{kPrevious, kApplied}));
  ::setenv("XDG_CONFIG_HOME", (Home().root() / "config").c_str(), 1);
  for (int round = 0; round < 2; ++round) {
    auto result = RecoverProxy(dir_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), kProxyRecoveryUnreadable);
    EXPECT_TRUE(std::filesystem::exists(record()));
    EXPECT_EQ(*winhost::QueryProxy(), kApplied);
    std::ofstream(record(), std::ios::binary) << "damaged";
  }
  ASSERT_TRUE(winhost::SavePrivateText(record(), R"({"Previous":{"Flags":"three"}})"));
  EXPECT_EQ(RecoverProxy(dir_).error().text(), kProxyRecoveryUnreadable);
}

TEST_F(RecoverProxyTest, RecordMissingAMemberIsUnreadableAndStays) {
  const json::Value full = ProxyRecovery{kPrevious, kApplied};
  std::vector<std::pair<std::string, json::Value>> cases = {{"null record", nullptr}};
  for (const char* part : {"Previous", "Applied"}) {
    cases.emplace_back(std::string("no ") + part, full);
    cases.back().second.erase(part);
    cases.emplace_back(std::string("null ") + part, full);
    cases.back().second[part] = nullptr;
    for (const char* member : {"Flags", "Server", "Bypass", "AutoURL"}) {
      cases.emplace_back(std::string(part) + " without " + member, full);
      cases.back().second[part].erase(member);
    }
  }
  for (const auto& [name, value] : cases) {
    // The applied state is in force: read with its gaps filled by empty
    // fields, the record would be acted on and deleted.
    ASSERT_TRUE(winhost::SetProxy(kApplied));
    ASSERT_TRUE(winhost::SavePrivateText(record(), json::Write(value))) << name;
    const auto result = RecoverProxy(dir_);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().text(), kProxyRecoveryUnreadable) << name;
    EXPECT_TRUE(std::filesystem::exists(record())) << name;
    EXPECT_EQ(*winhost::QueryProxy(), kApplied) << name;
  }
}

TEST_F(RecoverProxyTest, RecordPlaintextIsTheDeclaredJson) {
  ASSERT_TRUE(winhost::SavePrivate(record(), ProxyRecovery{{0x1, "", "", ""}, kApplied}));
  EXPECT_EQ(*winhost::LoadPrivateText(record()),
            R"({"Previous":{"Flags":1,"Server":"","Bypass":"","AutoURL":""},)"
            R"("Applied":{"Flags":3,"Server":"127.0.0.1:7890","Bypass":"\u003clocal\u003e","AutoURL":""}})");
}

TEST(ProxyWatchArguments, PidTextAndMode) {
  const std::vector<std::pair<std::string_view, uint32_t>> pids = {{"4242", 4242},
                                                                   {"0", 0},
                                                                   {"-5", 0},
                                                                   {"abc", 0},
                                                                   {"", 0},
                                                                   {"+7", 0},
                                                                   {" 7", 0},
                                                                   {"12x", 0},
                                                                   {"4294967295", 4294967295u},
                                                                   {"4294967296", 4294967295u},
                                                                   {"99999999999999999999999", 4294967295u}};
  for (const auto& [text, pid] : pids) EXPECT_EQ(ParseWatchedPid(text), pid) << text;

  using Args = std::vector<std::string_view>;
  EXPECT_TRUE(IsProxyWatchMode(Args{"--proxy-watch", "12"}));
  EXPECT_FALSE(IsProxyWatchMode(Args{"--proxy-watch"}));
  EXPECT_FALSE(IsProxyWatchMode(Args{"--proxy-watch", "12", "extra"}));
  EXPECT_FALSE(IsProxyWatchMode(Args{"--connect-once", "12"}));
}

}  // namespace
}  // namespace pellora::desktop
