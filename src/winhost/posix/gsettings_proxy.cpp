// The system proxy on Linux: the GNOME proxy settings read through GSettings
// (schema org.gnome.system.proxy), which GNOME programs, Chromium and
// Firefox' "use system proxy settings" follow. The mapping to ProxyState is in
// gnome_proxy_mapping.h. Proxy environment variables are never written.

#include <gio/gio.h>

#include <cerrno>
#include <string_view>

#include "winhost/posix/gnome_proxy_mapping.h"
#include "winhost/posix/invoking_user.h"
#include "winhost/system_proxy.h"

namespace pellora::winhost {
namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";
constexpr const char* kProtocols[] = {"http", "https", "ftp", "socks"};

// Whether the settings reach other programs. Without a real store GLib
// falls back to a backend that keeps values in this process only (or drops
// them); a write there would look successful and change nothing.
bool SharedBackend(GSettings* settings) {
  g_autoptr(GObject) backend = nullptr;
  g_object_get(settings, "backend", &backend, nullptr);
  if (backend == nullptr) return false;
  const std::string_view type = G_OBJECT_TYPE_NAME(backend);
  return type != "GMemorySettingsBackend" && type != "GNullSettingsBackend";
}

// A fresh settings object per call, so the operations keep no state; null
// when the schema is not installed (g_settings_new would abort then) or the
// settings are not shared with other programs. Also null for root acting
// through pkexec, and when the user is unknown: the process's store is then
// root's, and the asking user's is out of reach (dconf writes go through
// that user's session bus, which pkexec hides; a keyfile lives in a config
// folder named by the environment pkexec replaced).
GSettings* OpenProxySettings() {
  auto user = CurrentUser();
  if (!user || user->viaPkexec) return nullptr;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (schema == nullptr) return nullptr;
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new(kSchema);
  if (!SharedBackend(settings)) {
    g_object_unref(settings);
    return nullptr;
  }
  return settings;
}

GnomeProxyHost* HostOf(GnomeProxySettings& s, int i) {
  GnomeProxyHost* hosts[] = {&s.http, &s.https, &s.ftp, &s.socks};
  return hosts[i];
}

std::string TakeString(gchar* value) {
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

bool ValidText(const std::string& text) {
  return text.find('\0') == std::string::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

bool WriteHosts(GSettings* settings, GnomeProxySettings& s) {
  for (int i = 0; i < 4; ++i) {
    g_autoptr(GSettings) child = g_settings_get_child(settings, kProtocols[i]);
    if (!g_settings_set_string(child, "host", HostOf(s, i)->host.c_str()) ||
        !g_settings_set_int(child, "port", HostOf(s, i)->port)) {
      return false;
    }
  }
  return true;
}

// Checked before the first write, so a locked key changes nothing.
bool AllWritable(GSettings* settings) {
  for (const char* key : {"mode", "ignore-hosts", "autoconfig-url"}) {
    if (!g_settings_is_writable(settings, key)) return false;
  }
  for (const char* protocol : kProtocols) {
    g_autoptr(GSettings) child = g_settings_get_child(settings, protocol);
    if (!g_settings_is_writable(child, "host") || !g_settings_is_writable(child, "port")) return false;
  }
  return true;
}

bool WriteSettings(GSettings* settings, GnomeProxySettings& s) {
  if (!AllWritable(settings)) return false;
  std::vector<const gchar*> ignore;
  for (const auto& host : s.ignoreHosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  // The mode goes last, so a reader never sees the new mode with old hosts.
  return WriteHosts(settings, s) && g_settings_set_strv(settings, "ignore-hosts", ignore.data()) &&
         g_settings_set_string(settings, "autoconfig-url", s.autoconfigUrl.c_str()) &&
         g_settings_set_string(settings, "mode", s.mode.c_str());
}

}  // namespace

Result<ProxyState> QueryProxy() {
  g_autoptr(GSettings) settings = OpenProxySettings();
  if (settings == nullptr) return Fail(kProxyQueryFailed);
  GnomeProxySettings s;
  s.mode = TakeString(g_settings_get_string(settings, "mode"));
  s.autoconfigUrl = TakeString(g_settings_get_string(settings, "autoconfig-url"));
  g_auto(GStrv) ignore = g_settings_get_strv(settings, "ignore-hosts");
  for (gchar** host = ignore; host != nullptr && *host != nullptr; ++host) s.ignoreHosts.emplace_back(*host);
  for (int i = 0; i < 4; ++i) {
    g_autoptr(GSettings) child = g_settings_get_child(settings, kProtocols[i]);
    HostOf(s, i)->host = TakeString(g_settings_get_string(child, "host"));
    HostOf(s, i)->port = g_settings_get_int(child, "port");
  }
  return FromGnome(s);
}

Result<> SetProxy(const ProxyState& state) {
  for (const auto* text : {&state.Server, &state.Bypass, &state.AutoURL}) {
    if (!ValidText(*text)) return Fail(Error::FromErrno(EINVAL));
  }
  auto gnome = ToGnome(state);
  if (!gnome) return Fail(kProxyUpdateFailed);
  g_autoptr(GSettings) settings = OpenProxySettings();
  if (settings == nullptr || !WriteSettings(settings, *gnome)) return Fail(kProxyUpdateFailed);
  // Hand the writes to the backend before returning: a guardian process may
  // exit right after restoring.
  g_settings_sync();
  return {};
}

}  // namespace pellora::winhost
