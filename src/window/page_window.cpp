#include "window/page_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "mobileui/page.h"
#include "window/app_icon.h"

namespace pellora::window {
namespace {

constexpr const char* kTitle = "Pellora VPN";
constexpr int kWidth = 448;
constexpr int kHeight = 890;
constexpr int kMinWidth = 360;
constexpr int kMinHeight = 620;
constexpr int kIconSize = 64;
constexpr const char* kHandler = "pellora";

// Defines each bound function on the page's window object: it posts
// {"name", "args"} to the program and settles its promise with the reply
// {"ok": true, "value": v} or {"ok": false, "error": text}.
std::string BridgeScript(const std::vector<shell::Binding>& functions) {
  json::Value names = json::Value::array();
  for (const auto& f : functions) names.push_back(f.Name);
  return "(() => {\n"
         "  const post = (message) => window.webkit.messageHandlers." +
         std::string(kHandler) +
         ".postMessage(message);\n"
         "  for (const name of " +
         json::Write(names) +
         ") {\n"
         "    window[name] = (...args) => post(JSON.stringify({name, args}))\n"
         "        .then((reply) => reply.ok ? reply.value : Promise.reject(reply.error));\n"
         "  }\n"
         "})();\n";
}

class PageWindow final : public shell::Window {
 public:
  explicit PageWindow(const std::filesystem::path& dataDir) {
    const std::string data = (dataDir / "WebView2").string();
    const std::string cache = (dataDir / "WebView2" / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view_, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }), nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), kTitle);
    gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    GdkPixbuf* icon = AppIcon(kIconSize);
    gtk_window_set_icon(GTK_WINDOW(window_), icon);
    g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<PageWindow*>(self)->window_ = nullptr;
                       gtk_main_quit();
                     }),
                     this);
  }

  ~PageWindow() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    g_object_unref(content_);
  }

  void Show(std::vector<shell::Binding> functions) override {
    functions_ = std::move(functions);
    const std::string bridge = BridgeScript(functions_);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    g_signal_connect(content_, "script-message-with-reply-received::pellora", G_CALLBACK(&PageWindow::OnCall), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandler, nullptr);
    webkit_web_view_load_html(view_, mobileui::HTML().c_str(), nullptr);
    gtk_widget_show_all(window_);
  }

  // Also ends on SIGTERM and SIGINT (a session's logout, a terminal's
  // Ctrl+C), so that the program still disconnects and restores the proxy.
  void Run() override {
    const guint term = g_unix_signal_add(SIGTERM, &PageWindow::QuitOnSignal, nullptr);
    const guint interrupt = g_unix_signal_add(SIGINT, &PageWindow::QuitOnSignal, nullptr);
    gtk_main();
    g_source_remove(term);
    g_source_remove(interrupt);
  }

  void Terminate() override { g_main_context_invoke(nullptr, &PageWindow::Quit, nullptr); }

 private:
  static gboolean Quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  // Kept until Run removes it, however often the signal comes.
  static gboolean QuitOnSignal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
  }

  // One call of a bound function, on the window thread.
  static gboolean OnCall(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer self) {
    char* text = jsc_value_to_string(message);
    const json::Value answer = static_cast<PageWindow*>(self)->call(text != nullptr ? text : "");
    g_free(text);
    JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), json::Write(answer).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
  }

  // A message {"name", "args"} from the page's bridge script.
  json::Value call(std::string_view message) const {
    auto parsed = json::Parse(message);
    const json::Value* name = parsed ? json::Find(*parsed, "name") : nullptr;
    const json::Value* args = parsed ? json::Find(*parsed, "args") : nullptr;
    // A malformed message names no function and is answered as unknown.
    const std::string function = name != nullptr && name->is_string() ? name->get<std::string>() : "";
    return shell::CallBound(functions_, function, args != nullptr ? *args : json::Value::array());
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::vector<shell::Binding> functions_;
};

}  // namespace

std::unique_ptr<shell::Window> MakePageWindow(const std::filesystem::path& dataDir) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<PageWindow>(dataDir);
}

}  // namespace pellora::window
