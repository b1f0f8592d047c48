#include "shell/gtk/main_window.h"

#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "shell/common/shell_api.h"
#include "shell/gtk/schemes.h"
#include "shell/gtk/test_control.h"

namespace oxd::gtk {

namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 800;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 600;

struct WindowState {
    GtkDesktop* desktop = nullptr;
    TestControl* control = nullptr;
};

bool has_prefix(const char* text, std::string_view prefix) {
    return text != nullptr && std::string_view(text).starts_with(prefix);
}

// Before any page script, top frame only, and only on the application's own
// pages: nothing else that might end up in this view gets the shell.
void add_shell_object(WebKitUserContentManager* content, const WindowDoor& door) {
    const nlohmann::json platform = {{"os", "linux"}, {"sep", "/"}, {"door", "window"}};
    const shell::ShellTransport transport{kIpcBase, "native", "", "", kRasterBase, kBodyPieceSize};
    const std::string source = shell::shell_api_script(transport, door.context.settings.json(), platform);
    const std::string pattern = std::string(kAppOrigin) + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The view shows the application only. A link to a web site the person
// clicked opens in their browser; anything else that tries to take the view
// elsewhere is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool inside = has_prefix(uri, std::string(kAppOrigin) + "/") || has_prefix(uri, "about:") ||
                        has_prefix(uri, "blob:") || has_prefix(uri, "data:");
    if (inside && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;

    webkit_policy_decision_ignore(decision);
    const bool web = has_prefix(uri, "http://") || has_prefix(uri, "https://");
    if (web && webkit_navigation_action_is_user_gesture(action)) {
        try {
            static_cast<WindowState*>(data)->desktop->open_uri(uri);
        } catch (const std::exception& e) {
            spdlog::warn("{}", e.what());
        }
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    if (state->control == nullptr) return;
    if (event == WEBKIT_LOAD_STARTED) state->control->set_ready(false);
    if (event == WEBKIT_LOAD_FINISHED) state->control->set_ready(has_prefix(webkit_web_view_get_uri(view), kAppOrigin));
}

// The back end keeps its state, so a fresh page picks up where the old one
// stopped.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    spdlog::error("the page's process ended unexpectedly (reason {}); reloading", static_cast<int>(reason));
    webkit_web_view_load_uri(view, kStartPage);
}

WebKitWebView* new_page_view(WebKitWebContext* context, const WindowDoor& door, bool testing) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_shell_object(content, door);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // alert() and confirm() stay with WebKit's own dialogs.
    webkit_settings_set_enable_developer_extras(settings, g_getenv("OXD_DEVTOOLS") != nullptr);
    // Page errors end up in the test log, where a failure is read.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, testing);
    return view;
}

// The page's storage (local storage, caches) lives in the application's own
// data folder, so it follows the application id rather than the file name
// the program happens to be started under.
WebKitWebContext* new_page_context(const Context& context) {
    const auto base = context.folders.local / "webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", (base / "cache").c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return web;
}

}  // namespace

int run_main_window(const WindowOptions& options, WindowDoor door) {
    WebKitWebContext* context = new_page_context(door.context);
    PageSchemes schemes(context, door);

    const bool testing = options.test_control_port != 0;
    WebKitWebView* view = new_page_view(context, door, testing);
    g_object_unref(context);  // the view keeps it

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Orvex Desktop");
    gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
    // On the toplevel, so GTK itself clamps every resize request, including
    // ones the page or a test makes.
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    WindowState state{&door.desktop, nullptr};
    std::unique_ptr<TestControl> control;
    if (testing) {
        try {
            control = std::make_unique<TestControl>(options.test_control_port, GTK_WINDOW(window), view, door.events);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Orvex Desktop: %s\n", e.what());
            gtk_widget_destroy(window);
            return 1;
        }
        state.control = control.get();
    }

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

    door.desktop.attach_main_window(GTK_WINDOW(window));
    schemes.deliver_events_to(view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, kStartPage);

    // Closing the window may be what ends the loop; then it is gone already.
    GtkWidget* still_open = window;
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&still_open));

    const int code = door.desktop.run_until_exit();

    control.reset();
    state.control = nullptr;
    door.desktop.attach_main_window(nullptr);
    if (still_open != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&still_open));
        g_signal_handlers_disconnect_by_data(view, &state);
        gtk_widget_destroy(window);
    }
    return code;
}

}  // namespace oxd::gtk
