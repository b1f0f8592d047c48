#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>

namespace oxd::gtk {

// The window that shows a point on an outside map site. It is a plain
// browser window on purpose: its web view has a context of its own, so the
// application's schemes, the bridge and the shell object do not exist there.
// At most one exists; opening again reuses it. Main thread only.
class ViewerWindow {
public:
    ViewerWindow() = default;
    ~ViewerWindow();
    ViewerWindow(const ViewerWindow&) = delete;
    ViewerWindow& operator=(const ViewerWindow&) = delete;

    // Shows `url` (already checked) under `title`. The returned future
    // becomes empty when the page has started to arrive, or holds the
    // WebKit error text when it could not be loaded.
    std::shared_future<std::optional<std::string>> open(const std::string& url, const std::string& title,
                                                        GtkWindow* main_window);
    // false when no viewer is open.
    bool close();

private:
    GtkWidget* create(GtkWindow* main_window);
    std::shared_future<std::optional<std::string>> watch_load();

    static void on_destroy(GtkWidget* widget, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                   gpointer self);
    static gboolean on_enter_fullscreen(WebKitWebView* view, gpointer self);

    void settle(std::optional<std::string> outcome);

    // Held from the look-up of the open window to the end of its creation,
    // so two quick calls cannot end up with two viewers.
    std::mutex mutex_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::optional<std::promise<std::optional<std::string>>> pending_;
};

}  // namespace oxd::gtk
