#include "winhost/system_proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "winhost/posix/gnome_proxy_mapping.h"
#include "winhost/temp_home.h"

namespace pellora::winhost {
namespace {

// Before main, and so before GLib caches any folder: every GSettings use of
// this binary goes to a keyfile in a temporary home.
testing::TempHome& ProxyHome() { return testing::SettingsHome("keyfile"); }
const bool kKeyfileBackend = (ProxyHome(), true);

// The settings as GIO itself reports them.
struct Raw {
  std::string mode, httpHost, httpsHost, autoconfig;
  int httpPort = 0;
  std::vector<std::string> ignore;
};
Raw ReadRaw() {
  g_autoptr(GSettings) s = g_settings_new("org.gnome.system.proxy");
  g_autoptr(GSettings) http = g_settings_get_child(s, "http");
  g_autoptr(GSettings) https = g_settings_get_child(s, "https");
  Raw raw;
  g_autofree gchar* mode = g_settings_get_string(s, "mode");
  g_autofree gchar* httpHost = g_settings_get_string(http, "host");
  g_autofree gchar* httpsHost = g_settings_get_string(https, "host");
  g_autofree gchar* autoconfig = g_settings_get_string(s, "autoconfig-url");
  g_auto(GStrv) ignore = g_settings_get_strv(s, "ignore-hosts");
  raw = {mode, httpHost, httpsHost, autoconfig, g_settings_get_int(http, "port"), {}};
  for (gchar** h = ignore; *h != nullptr; ++h) raw.ignore.emplace_back(*h);
  return raw;
}

const ProxyState kNoProxy{kProxyTypeDirect, "", "", ""};
const ProxyState kApplied{kProxyTypeDirect | kProxyTypeProxy, "127.0.0.1:7890", "<local>", ""};

TEST(ProxyMapping, CanonicalStatesSurviveBothWays) {
  const std::vector<ProxyState> states = {
      kNoProxy,
      kApplied,
      {0x1, "corp:3128", "*.corp;<local>;10.0.0.0/8", ""},
      {0x3, "http=a:1;https=b:2;socks=c:1080", "", ""},
      {0x3, "[::1]:8080", "<local>", ""},
      {0x5, "", "", "http://wpad.corp/proxy.pac"},
      {0x9, "", "", ""},
  };
  for (const auto& state : states) {
    auto gnome = ToGnome(state);
    ASSERT_TRUE(gnome) << state.Server;
    EXPECT_EQ(FromGnome(*gnome), state) << state.Server << " " << state.Flags;
  }
  auto applied = ToGnome(kApplied);
  EXPECT_EQ(applied->mode, "manual");
  EXPECT_EQ(applied->https, applied->http);
  EXPECT_EQ(applied->ignoreHosts, (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1"}));
  for (const char* server : {"host:0", "host:99999", "host:", ":80", "gopher=a:1", "[::1"}) {
    EXPECT_FALSE(ToGnome({0x3, server, "", ""})) << server;
  }
}

TEST(SystemProxy, QueryAfterSetGivesTheSameStateAndGioAgrees) {
  const std::vector<ProxyState> states = {
      kApplied, kNoProxy, {0x5, "", "<local>", "http://wpad.corp/proxy.pac"}, {0x1, "old:8080", "*.lan", ""}};
  for (const auto& state : states) {
    ASSERT_TRUE(SetProxy(state));
    auto back = QueryProxy();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, state) << state.Server;
  }
  ASSERT_TRUE(SetProxy(kApplied));
  Raw raw = ReadRaw();
  EXPECT_EQ(raw.mode, "manual");
  EXPECT_EQ(raw.httpHost, "127.0.0.1");
  EXPECT_EQ(raw.httpsHost, "127.0.0.1");
  EXPECT_EQ(raw.httpPort, 7890);
  EXPECT_EQ(raw.ignore, (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1"}));
  EXPECT_TRUE(std::filesystem::exists(ProxyHome().root() / "config/glib-2.0/settings/keyfile"));
}

TEST(SystemProxy, EmptyAutoURLClearsTheOldAddress) {
  ASSERT_TRUE(SetProxy({0x5, "", "", "http://wpad.corp/proxy.pac"}));
  ASSERT_EQ(ReadRaw().autoconfig, "http://wpad.corp/proxy.pac");
  ASSERT_TRUE(SetProxy(kApplied));
  EXPECT_EQ(ReadRaw().autoconfig, "");
}

TEST(SystemProxy, RestoreComparesBeforeWriting) {
  const ProxyState previous{0x5, "", "", "http://wpad.corp/proxy.pac"};
  // Still ours: the previous state comes back exactly, AutoURL included.
  ASSERT_TRUE(SetProxy(kApplied));
  ASSERT_TRUE(RestoreProxy(previous, kApplied));
  EXPECT_EQ(*QueryProxy(), previous);

  // The user edited only the bypass list: nothing is touched, no error.
  ASSERT_TRUE(SetProxy(kApplied));
  ProxyState edited = kApplied;
  edited.Bypass = "<local>;*.corp";
  ASSERT_TRUE(SetProxy(edited));
  ASSERT_TRUE(RestoreProxy(previous, kApplied));
  EXPECT_EQ(*QueryProxy(), edited);

  // A machine without a proxy gets flags 0x1 and an empty server back.
  ASSERT_TRUE(SetProxy(kApplied));
  ASSERT_TRUE(RestoreProxy(kNoProxy, kApplied));
  EXPECT_EQ(*QueryProxy(), kNoProxy);
  EXPECT_EQ(ReadRaw().mode, "none");
  EXPECT_EQ(ReadRaw().httpHost, "");
}

TEST(SystemProxy, ZeroByteChangesNothing) {
  ASSERT_TRUE(SetProxy(kApplied));
  for (auto field : {&ProxyState::Server, &ProxyState::Bypass, &ProxyState::AutoURL}) {
    ProxyState bad = kNoProxy;
    bad.*field = std::string("a\0b", 3);
    auto result = SetProxy(bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), std::errc::invalid_argument);
  }
  auto refused = SetProxy({0x3, "host:99999", "", ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kProxyUpdateFailed);
  EXPECT_EQ(*QueryProxy(), kApplied);
}

TEST(ProxyStateJson, WrittenInDeclaredOrderAndReadBack) {
  EXPECT_EQ(json::Write(json::Value(kApplied)),
            R"({"Flags":3,"Server":"127.0.0.1:7890","Bypass":"\u003clocal\u003e","AutoURL":""})");
  ProxyState back;
  ASSERT_TRUE(json::Decode(R"({"flags":5,"server":"","bypass":"","autourl":"x"})", back));
  EXPECT_EQ(back, (ProxyState{5, "", "", "x"}));
  EXPECT_FALSE(json::Decode(R"({"Flags":4294967296,"Server":"","Bypass":"","AutoURL":""})", back));
  EXPECT_FALSE(json::Decode(R"({"Flags":-1,"Server":"","Bypass":"","AutoURL":""})", back));
}

}  // namespace
}  // namespace pellora::winhost
