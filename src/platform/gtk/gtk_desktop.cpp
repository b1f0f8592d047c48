/*
 * Implements the desktop facilities on GTK: file choosers, message boxes, opening addresses,
 * revealing files, main-window state, exit and restart, and the map viewer. Public methods wrap
 * their GTK work in run_on_main, so a caller on a worker thread blocks until the main thread has
 * run it, and a CommandError thrown there reaches that caller. State read from several threads is
 * atomic, while loop_ and running_dialogs_ are used only on the main thread. end_main_loop records
 * the exit code once and posts a job that quits the loop and cancels open dialogs. run_until_exit
 * then returns that code, unless a requested restart replaces the process first.
 */
#include "platform/gtk/gtk_desktop.h"

#include <gio/gio.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/command_error.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/viewer_window.h"
#include "shell/common/map_viewer.h"

namespace oxd::gtk {

namespace fs = std::filesystem;

namespace {

// Error text thrown by window operations while no main window is attached.
constexpr const char* kNoWindow = "Нет окна программы";

// The page waits this long for the viewer's first answer before it takes a
// slow site as a success rather than hang.
constexpr auto kViewerLoadWait = std::chrono::seconds(20);

// GTK 3 matches filter patterns case-sensitively; "GPX" files are as common
// as "gpx" ones.
std::string pattern_for(const std::string& extension) {
    // An empty extension or "*" means all files. Otherwise each letter becomes a two-case class:
    // "gpx" gives "*.[gG][pP][xX]", and "mp4" gives "*.[mM][pP]4".
    if (extension.empty() || extension == "*") return "*";
    std::string pattern = "*.";
    for (unsigned char c : extension) {
        if (std::isalpha(c)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(c));
            pattern += static_cast<char>(std::toupper(c));
            pattern += ']';
        } else {
            pattern += static_cast<char>(c);
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<shell::FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(f, pattern_for(extension).c_str());
        // A filter listing no extensions matches every file rather than none.
        if (filter.extensions.empty()) gtk_file_filter_add_pattern(f, "*");
        gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
    }
}

// `default_path` is a folder to start in, or a file in a folder: the file is
// preselected (open) or offered as the name (save).
void apply_default_path(GtkFileChooser* chooser, const std::string& default_path, bool save) {
    // With no default path, the chooser keeps its own starting folder.
    if (default_path.empty()) return;
    const fs::path path(default_path);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    // Not a directory, so the path is taken as a file; its folder is used only if that folder
    // exists.
    if (path.has_parent_path() && fs::is_directory(path.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    }
    if (save) {
        // A save dialog proposes the name even when no such file exists, while an open dialog
        // preselects only a file that exists.
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    } else if (fs::exists(path, ec)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
    }
}

std::vector<std::string> chosen_files(GtkFileChooser* chooser) {
    std::vector<std::string> out;
    // The list and every string in it belong to the caller, so each name is copied and freed, and
    // then the list itself is freed.
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = names; it != nullptr; it = it->next) {
        out.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
    }
    g_slist_free(names);
    return out;
}

// Launches the user's program for `uri`. Main thread.
void launch_default(const std::string& uri, GtkWindow* parent) {
    // The display comes from the parent window when there is one. If no display is found, a null
    // launch context is passed.
    GdkDisplay* display = parent ? gtk_widget_get_display(GTK_WIDGET(parent)) : gdk_display_get_default();
    GdkAppLaunchContext* launch = display ? gdk_display_get_app_launch_context(display) : nullptr;
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(launch), &error);
    // The context is released before the result is checked, so neither path keeps it.
    if (launch) g_object_unref(launch);
    if (!ok) {
        // The message carries GLib's error text, or the address itself when no error was set.
        std::string text = std::string("Не удалось открыть: ") + (error ? error->message : uri.c_str());
        if (error) g_error_free(error);
        throw CommandError(text);
    }
}

std::string file_uri(const std::string& path) {
    GError* error = nullptr;
    // g_filename_to_uri needs an absolute path, so a relative one ends up in the CommandError
    // below.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
        std::string text = std::string("Не удалось открыть: ") + (error ? error->message : path.c_str());
        if (error) g_error_free(error);
        throw CommandError(text);
    }
    std::string out(uri);
    g_free(uri);
    return out;
}

// Without a session bus GLib would try to start one through dbus-launch,
// leaving a daemon behind; the folder fallback is better than that.
bool session_bus_reachable() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // A bus address set explicitly is taken as reachable without testing it.
    if (address != nullptr && *address != '\0') return true;
    // Otherwise a "bus" socket in the user's runtime directory counts as a running session bus.
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return exists;
}

// Asks the file manager to open the folder with the item selected.
bool show_item_over_dbus(const std::string& uri) {
    if (!session_bus_reachable()) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        if (error) g_error_free(error);
        return false;
    }
    // A null-terminated array for the "^as" argument; the second argument is passed as an empty
    // string.
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        // Logged only at info level, because the caller falls back to opening the folder.
        spdlog::info("file manager did not answer ShowItems: {}", error ? error->message : "?");
        if (error) g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

GtkMessageType message_type(const shell::MessageDialog& dialog) {
    if (dialog.kind == "warning") return GTK_MESSAGE_WARNING;
    if (dialog.kind == "error") return GTK_MESSAGE_ERROR;
    // Any kind other than "warning" or "error" becomes an information box for a lone OK button,
    // and a question for the other button sets.
    return dialog.buttons == shell::MessageDialog::Buttons::Ok ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
}

// The program file, preferring the path it was started from: after an update
// replaced it, /proc/self/exe names the old, deleted file.
std::string program_path() {
    std::error_code ec;
    // When the running file has been replaced, the kernel reports its target with " (deleted)"
    // appended; the check below strips that suffix.
    std::string target = fs::read_symlink("/proc/self/exe", ec).string();
    const std::string deleted = " (deleted)";
    // Requiring the target to be longer than the suffix leaves a name after the strip.
    if (!ec && target.size() > deleted.size() && target.ends_with(deleted)) {
        target.resize(target.size() - deleted.size());
    }
    // If the stripped path is missing, /proc/self/exe is returned as the program path instead.
    if (!ec && fs::exists(target, ec)) return target;
    return "/proc/self/exe";
}

std::vector<std::string> own_arguments() {
    // The arguments are NUL-terminated and stored back to back. "a\0b\0" gives {"a","b"}: the
    // final NUL moves `start` to the end without adding an empty entry, but an empty argument
    // inside the list is kept.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string::size_type start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace

// Only the viewer object is made here; ViewerWindow::open creates its GTK window the first time it
// is needed.
GtkDesktop::GtkDesktop(std::vector<std::string> viewer_hosts)
    : viewer_hosts_(std::move(viewer_hosts)), viewer_(std::make_unique<ViewerWindow>()) {}

// Detaching disconnects this object's handlers, so the window cannot call back into a destroyed
// desktop.
GtkDesktop::~GtkDesktop() { attach_main_window(nullptr); }

void GtkDesktop::attach_main_window(GtkWindow* window) {
    GtkWindow* old = main_window_.exchange(window);
    // Attaching the same window again would connect its handlers twice, so it does nothing.
    if (old == window) return;
    if (old != nullptr) {
        // This removes every handler that was connected with this object as data, which covers
        // both of those connected below.
        g_signal_handlers_disconnect_by_data(old, this);
    }
    // The new window's state is unknown until its first window-state-event, so the flag starts
    // false.
    fullscreen_ = false;
    if (window != nullptr) {
        g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
        g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);
    }
}

int GtkDesktop::run_until_exit() {
    // If an exit was requested before this point, the loop is never entered, because the posted
    // quit job would have found no loop to quit.
    if (!quit_requested_) {
        loop_ = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        loop_ = nullptr;
    }
    // Reached once the loop has ended; a successful restart does not return here.
    restart_if_requested();
    return exit_code_;
}

void GtkDesktop::end_main_loop(int code) {
    if (quit_requested_.exchange(true)) return;  // the first request decides the code
    exit_code_ = code;
    // Queued, not awaited: the loop may already be gone, and a caller on a
    // worker must not wait for a loop that will never run its job.
    post_to_main([this] {
        if (loop_ != nullptr) g_main_loop_quit(loop_);
        // The loop runs over a copy, because run_dialog erases entries from running_dialogs_ as
        // each dialog's own loop returns.
        for (GObject* dialog : std::vector<GObject*>(running_dialogs_)) {
            if (GTK_IS_DIALOG(dialog)) {
                // GTK dialogs are answered as cancelled; native choosers are hidden, which ends
                // their run.
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            } else if (GTK_IS_NATIVE_DIALOG(dialog)) {
                gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
            }
        }
    });
}

int GtkDesktop::run_dialog(GObject* dialog) {
    // Once an exit is requested, no new dialog is shown and the caller sees a cancel.
    if (quit_requested_) return GTK_RESPONSE_CANCEL;
    // Registered for the length of its run so that end_main_loop can close it.
    running_dialogs_.push_back(dialog);
    const int response = GTK_IS_DIALOG(dialog) ? gtk_dialog_run(GTK_DIALOG(dialog))
                                               : gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    std::erase(running_dialogs_, dialog);
    return response;
}

gboolean GtkDesktop::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    // Follows the state the window manager reports; returning FALSE lets other handlers see the
    // event too.
    static_cast<GtkDesktop*>(self)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

void GtkDesktop::on_window_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<GtkDesktop*>(data);
    GtkWindow* expected = GTK_WINDOW(widget);
    // Clears the pointer only if it still names this widget, so a window attached in the meantime
    // stays. Destroying the main window then ends the loop with code 0, unless an exit code was
    // already chosen.
    self->main_window_.compare_exchange_strong(expected, nullptr);
    self->fullscreen_ = false;
    self->end_main_loop(0);
}

std::optional<std::vector<std::string>> GtkDesktop::choose_open(const shell::FileDialog& dialog) {
    // Capturing by reference holds because run_on_main returns only after the lambda has run.
    return run_on_main([&]() -> std::optional<std::vector<std::string>> {
        const char* title = !dialog.title.empty() ? dialog.title.c_str()
                            : dialog.directory   ? "Выбор папки"
                                                 : "Открытие файла";
        GtkFileChooserNative* native = gtk_file_chooser_native_new(
            title, main_window_.load(),
            dialog.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            dialog.directory ? "_Выбрать" : "_Открыть", "_Отмена");
        auto* chooser = GTK_FILE_CHOOSER(native);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        gtk_file_chooser_set_select_multiple(chooser, dialog.multiple);
        // Local only, so every answer is a local file name.
        gtk_file_chooser_set_local_only(chooser, TRUE);
        // Folder choosers get no file filters.
        if (!dialog.directory) add_filters(chooser, dialog.filters);
        apply_default_path(chooser, dialog.default_path, false);

        std::optional<std::vector<std::string>> result;
        if (run_dialog(G_OBJECT(native)) == GTK_RESPONSE_ACCEPT) {
            auto files = chosen_files(chooser);
            // An accepted dialog with no files gives the same empty result as a cancel.
            if (!files.empty()) result = std::move(files);
        }
        g_object_unref(native);
        return result;
    });
}

std::optional<std::string> GtkDesktop::choose_save(const shell::FileDialog& dialog) {
    return run_on_main([&]() -> std::optional<std::string> {
        const char* title = dialog.title.empty() ? "Сохранение файла" : dialog.title.c_str();
        GtkFileChooserNative* native = gtk_file_chooser_native_new(title, main_window_.load(),
                                                                   GTK_FILE_CHOOSER_ACTION_SAVE, "_Сохранить", "_Отмена");
        auto* chooser = GTK_FILE_CHOOSER(native);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        // The chooser itself asks before overwriting an existing file.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        add_filters(chooser, dialog.filters);
        apply_default_path(chooser, dialog.default_path, true);

        std::optional<std::string> result;
        if (run_dialog(G_OBJECT(native)) == GTK_RESPONSE_ACCEPT) {
            // A null name leaves the result empty even after an accept.
            if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
                result = name;
                g_free(name);
            }
        }
        g_object_unref(native);
        return result;
    });
}

bool GtkDesktop::show_message(const shell::MessageDialog& dialog) {
    return run_on_main([&] {
        // The message goes through "%s", so a '%' in the text is shown as written rather than read
        // as a format.
        GtkWidget* box = gtk_message_dialog_new(main_window_.load(),
                                                static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                message_type(dialog), GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
        gtk_window_set_title(GTK_WINDOW(box), dialog.title.empty() ? "Orvex Desktop" : dialog.title.c_str());
        using Buttons = shell::MessageDialog::Buttons;
        // In each set the negative button is added first and the affirmative one is the default
        // response.
        switch (dialog.buttons) {
            case Buttons::Ok:
                gtk_dialog_add_button(GTK_DIALOG(box), "ОК", GTK_RESPONSE_OK);
                gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                break;
            case Buttons::OkCancel:
                gtk_dialog_add_button(GTK_DIALOG(box), "Отмена", GTK_RESPONSE_CANCEL);
                gtk_dialog_add_button(GTK_DIALOG(box), "ОК", GTK_RESPONSE_OK);
                gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                break;
            case Buttons::YesNo:
                gtk_dialog_add_button(GTK_DIALOG(box), "Нет", GTK_RESPONSE_NO);
                gtk_dialog_add_button(GTK_DIALOG(box), "Да", GTK_RESPONSE_YES);
                gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_YES);
                break;
        }
        const int response = run_dialog(G_OBJECT(box));
        gtk_widget_destroy(box);
        // Only OK or Yes count as consent; a cancel forced by an exit request gives false.
        return response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    });
}

void GtkDesktop::open_uri(const std::string& uri) {
    // A launch failure throws CommandError on the main thread, and run_on_main throws it again
    // here.
    run_on_main([&] { launch_default(uri, main_window_.load()); });
}

void GtkDesktop::reveal_in_folder(const std::string& path) {
    // An address that cannot be built throws before any D-Bus call is made.
    const std::string uri = file_uri(path);
    // The D-Bus call blocks for up to its timeout; it needs no GTK, so it
    // stays on the caller's thread.
    if (show_item_over_dbus(uri)) return;
    fs::path parent = fs::path(path).parent_path();
    // A path with no folder part is opened itself.
    if (parent.empty()) parent = path;
    open_uri(file_uri(parent.string()));
}

void GtkDesktop::set_fullscreen(bool on) {
    run_on_main([&] {
        GtkWindow* window = main_window_.load();
        // The error reaches the caller through run_on_main.
        if (window == nullptr) throw CommandError(kNoWindow);
        if (on) {
            gtk_window_fullscreen(window);
        } else {
            gtk_window_unfullscreen(window);
        }
        // Until the window manager confirms, the request is the best answer.
        fullscreen_ = on;
    });
}

// With no window attached this is false, whatever the flag says.
bool GtkDesktop::is_fullscreen() { return main_window_.load() != nullptr && fullscreen_.load(); }

void GtkDesktop::minimize() {
    run_on_main([&] {
        GtkWindow* window = main_window_.load();
        if (window == nullptr) throw CommandError(kNoWindow);
        gtk_window_iconify(window);
    });
}

void GtkDesktop::close_main_window() {
    run_on_main([&] {
        // Without a window this does nothing. A window that goes on to be destroyed ends the loop
        // through on_window_destroy.
        if (GtkWindow* window = main_window_.load()) gtk_window_close(window);
    });
}

// Only ends the loop; run_until_exit returns the code.
void GtkDesktop::exit_process(int code) { end_main_loop(code); }

void GtkDesktop::restart_process() {
    // Set before the loop is asked to end, so restart_if_requested sees it.
    restart_ = true;
    end_main_loop(0);
}

void GtkDesktop::restart_if_requested() {
    if (!restart_) return;
    const std::string program = program_path();
    auto args = own_arguments();
    // With an unreadable command line, the program path alone becomes argv[0].
    if (args.empty()) args.push_back(program);
    std::vector<char*> argv;
    // argv points into `args`, which stays alive until execv.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Sockets, databases and pipes of this run must not leak into the next.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    spdlog::info("restarting {}", program);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; the caller then returns the exit code as usual.
    spdlog::error("restart failed: {}", g_strerror(errno));
}

void GtkDesktop::open_map_viewer(const std::string& url, const std::string& title) {
    // The address is checked against viewer_hosts_ before any window work.
    shell::check_viewer_url(url, viewer_hosts_);
    auto outcome = run_on_main([&] { return viewer_->open(url, title, main_window_.load()); });
    // On the main thread the load cannot be awaited without stalling it; the
    // window shows WebKit's own error page then.
    if (on_main_thread()) return;
    // A worker waits at most 20 seconds. A timeout counts as success, an error text becomes a
    // CommandError, and an empty outcome (the load committed, was superseded, or its window
    // closed) means success.
    if (outcome.wait_for(kViewerLoadWait) != std::future_status::ready) return;
    if (const auto& error = outcome.get()) throw CommandError(*error);
}

bool GtkDesktop::close_map_viewer() {
    // The result tells whether a viewer window was open.
    return run_on_main([&] { return viewer_->close(); });
}

}  // namespace oxd::gtk
