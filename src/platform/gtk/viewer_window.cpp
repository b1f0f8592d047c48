/*
 * Manages one map viewer window, created on first use, holding a WebKit view that keeps its
 * website data in directories of its own. open starts a load and returns a shared future that is
 * settled exactly once. It holds no text when the page commits, is superseded or its window is
 * destroyed, and the error text when the load fails other than by cancellation. pending_ holds at
 * most one promise, and settle resets it after each use. The mutex guards open, close and the
 * destructor; the signal handlers run on the main thread without taking it.
 */
#include "platform/gtk/viewer_window.h"

#include <string_view>

#include "shell/common/map_viewer.h"

namespace oxd::gtk {

namespace {

std::optional<shell::WindowGeometry> geometry_of(GtkWindow* window) {
    // With no main window, or one not yet realized, nothing is passed, and viewer_position picks
    // the spot alone.
    if (window == nullptr || !gtk_widget_get_realized(GTK_WIDGET(window))) return std::nullopt;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    // At scale 2, a window at logical 100,50 sized 800x600 becomes 200,100 and 1600x1200.
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    // viewer_position works in device pixels; GTK hands out logical ones.
    return shell::WindowGeometry{static_cast<int>(x * scale), static_cast<int>(y * scale),
                                 static_cast<int>(width * scale), static_cast<int>(height * scale), scale};
}

// Cookies and consent choices of the map sites are kept apart from the
// application's own storage.
WebKitWebContext* new_viewer_context() {
    // The program name may be unset, so a fixed name stands in for the folder.
    const char* program = g_get_prgname() ? g_get_prgname() : "orvex-desktop";
    gchar* data = g_build_filename(g_get_user_data_dir(), program, "map-viewer", nullptr);
    gchar* cache = g_build_filename(g_get_user_cache_dir(), program, "map-viewer", nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data,
                                                                        "base-cache-directory", cache, nullptr);
    g_free(data);
    g_free(cache);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager.
    g_object_unref(manager);
    return context;
}

}  // namespace

ViewerWindow::~ViewerWindow() {
    std::lock_guard lock(mutex_);
    if (window_ != nullptr) {
        // Handlers are disconnected before the destroy, so on_destroy does not run on an object
        // being torn down; the fields are cleared by hand below.
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(window_);
    }
    window_ = nullptr;
    view_ = nullptr;
    // A caller still waiting on a load receives an empty outcome.
    settle(std::nullopt);
}

std::shared_future<std::optional<std::string>> ViewerWindow::open(const std::string& url, const std::string& title,
                                                                  GtkWindow* main_window) {
    std::lock_guard lock(mutex_);
    // An existing window is reused; the main window is used only to place a new one.
    if (window_ == nullptr) window_ = create(main_window);
    // The watch starts before the load, so a signal that arrives at once settles the new promise.
    auto outcome = watch_load();
    webkit_web_view_load_uri(view_, url.c_str());
    gtk_window_unfullscreen(GTK_WINDOW(window_));
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    return outcome;
}

bool ViewerWindow::close() {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return false;
    gtk_widget_destroy(window_);  // on_destroy forgets it
    return true;
}

GtkWidget* ViewerWindow::create(GtkWindow* main_window) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string_view blocker = shell::fullscreen_blocker_script();
    // The script text is copied into a std::string to get a NUL-terminated buffer, which a
    // string_view does not promise.
    WebKitUserScript* script = webkit_user_script_new(std::string(blocker).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitWebContext* context = new_viewer_context();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view keeps its own references to the context and content manager, so these are released
    // here.
    g_object_unref(context);
    g_object_unref(content);
    // Fullscreen requests are refused at three levels: the injected script, this setting and the
    // enter-fullscreen handler.
    webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(view), FALSE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, shell::kViewerLabel);
    gtk_window_set_role(GTK_WINDOW(window), shell::kViewerLabel);
    gtk_window_set_default_size(GTK_WINDOW(window), shell::kViewerWidth, shell::kViewerHeight);
    GdkGeometry hints{};
    hints.min_width = shell::kViewerMinWidth;
    hints.min_height = shell::kViewerMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    const auto spot = shell::viewer_position(geometry_of(main_window));
    gtk_window_move(GTK_WINDOW(window), spot.x, spot.y);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_enter_fullscreen), this);
    // Only view_ is stored here; open stores the returned window in window_.
    view_ = view;
    return window;
}

std::shared_future<std::optional<std::string>> ViewerWindow::watch_load() {
    // A page still loading from an earlier call is superseded, not failed.
    settle(std::nullopt);
    pending_.emplace();
    return pending_->get_future().share();
}

void ViewerWindow::settle(std::optional<std::string> outcome) {
    // With no promise pending this does nothing, so a later signal for a load already settled is
    // ignored.
    if (!pending_) return;
    pending_->set_value(std::move(outcome));
    pending_.reset();
}

void ViewerWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<ViewerWindow*>(data);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->settle(std::nullopt);
}

void ViewerWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A committed load counts as success; a failure after the commit finds no promise pending.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ViewerWindow*>(data)->settle(std::nullopt);
}

gboolean ViewerWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    // Cancelled means a newer address replaced this one.
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
        // The error text settles the pending load as failed.
        static_cast<ViewerWindow*>(data)->settle(std::string(error->message));
    }
    return FALSE;  // WebKit shows its own error page in the window
}

gboolean ViewerWindow::on_enter_fullscreen(WebKitWebView*, gpointer) {
    // Returning TRUE marks the request handled, so WebKit does not enter fullscreen.
    return TRUE;  // handled: the window stays as it is
}

}  // namespace oxd::gtk
