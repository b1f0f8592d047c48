#pragma once
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/common/desktop.h"

namespace oxd::gtk {

class ViewerWindow;

// The desktop facilities on a real display: GTK file choosers and message
// dialogs, the default-program opener, the main window and the map viewer
// window. Calls may come from any thread; the work runs on the GTK main
// thread and the caller waits for it. The GTK main loop must be running.
class GtkDesktop : public shell::Desktop {
public:
    explicit GtkDesktop(std::vector<std::string> viewer_hosts);
    ~GtkDesktop() override;

    // The window dialogs are modal to and that window operations act on;
    // serve mode has none.
    void attach_main_window(GtkWindow* window);

    // Runs the GTK main loop until exit_process() (or the closing of the main
    // window) ends it; returns the exit code. Call on the main thread.
    int run_until_exit();

    std::optional<std::vector<std::string>> choose_open(const shell::FileDialog& dialog) override;
    std::optional<std::string> choose_save(const shell::FileDialog& dialog) override;
    bool show_message(const shell::MessageDialog& dialog) override;
    void open_uri(const std::string& uri) override;
    void reveal_in_folder(const std::string& path) override;
    void set_fullscreen(bool on) override;
    bool is_fullscreen() override;
    void minimize() override;
    void close_main_window() override;
    void exit_process(int code) override;
    void restart_process() override;
    void open_map_viewer(const std::string& url, const std::string& title) override;
    bool close_map_viewer() override;

private:
    static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
    static void on_window_destroy(GtkWidget* widget, gpointer self);
    void end_main_loop(int code);
    void restart_if_requested();
    // Runs a dialog's own loop; an exit request closes it as cancelled, so a
    // TERM signal is not held up by a question nobody will answer.
    int run_dialog(GObject* dialog);

    std::vector<std::string> viewer_hosts_;
    GMainLoop* loop_ = nullptr;                // main thread only
    std::vector<GObject*> running_dialogs_;    // main thread only
    std::atomic<bool> quit_requested_{false};
    std::atomic<int> exit_code_{0};
    std::atomic<bool> restart_{false};
    std::atomic<GtkWindow*> main_window_{nullptr};
    std::atomic<bool> fullscreen_{false};
    std::unique_ptr<ViewerWindow> viewer_;
};

}  // namespace oxd::gtk
