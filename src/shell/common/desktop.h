#pragma once
#include <optional>
#include <string>
#include <vector>

namespace oxd::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without dots
};

struct FileDialog {
    std::string title;
    std::string default_path;  // a folder, or a file name in a folder (save)
    std::vector<FileFilter> filters;
    bool multiple = false;
    bool directory = false;
};

struct MessageDialog {
    enum class Buttons { Ok, OkCancel, YesNo };
    std::string title;
    std::string message;
    std::string kind = "info";  // info | warning | error
    Buttons buttons = Buttons::Ok;
};

// Geometry of the main window in logical pixels, for placing the viewer.
struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
};

// The desktop facilities that need a display: native dialogs, the opener,
// the main window and the map viewer window. One implementation drives GTK,
// another stands in when there is no display (and, only when the program is
// started with test hooks, answers dialogs from a queue the test fills).
// Every method may be called from any thread and blocks until done; it
// throws CommandError with a Russian text when it cannot do its work.
class Desktop {
public:
    virtual ~Desktop() = default;

    // nullopt: the user cancelled.
    virtual std::optional<std::vector<std::string>> choose_open(const FileDialog& dialog) = 0;
    virtual std::optional<std::string> choose_save(const FileDialog& dialog) = 0;
    // true for OK / Yes.
    virtual bool show_message(const MessageDialog& dialog) = 0;

    // An http(s) URL or a file:// URI in the user's default program.
    virtual void open_uri(const std::string& uri) = 0;
    virtual void reveal_in_folder(const std::string& path) = 0;

    virtual void set_fullscreen(bool on) = 0;
    virtual bool is_fullscreen() = 0;
    virtual void minimize() = 0;
    virtual void close_main_window() = 0;
    virtual void exit_process(int code) = 0;
    virtual void restart_process() = 0;

    // The outside-map window (already checked URL and formed title).
    virtual void open_map_viewer(const std::string& url, const std::string& title) = 0;
    virtual bool close_map_viewer() = 0;
};

}  // namespace oxd::shell
