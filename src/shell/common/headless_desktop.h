#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/common/desktop.h"

namespace oxd::shell {

// Serve mode on a machine without a display: nothing can be shown, so every
// facility that needs a screen refuses with a clear text instead of
// pretending. Exit requests end the serve loop.
class HeadlessDesktop : public Desktop {
public:
    std::optional<std::vector<std::string>> choose_open(const FileDialog&) override;
    std::optional<std::string> choose_save(const FileDialog&) override;
    bool show_message(const MessageDialog&) override;
    void open_uri(const std::string&) override;
    void reveal_in_folder(const std::string&) override;
    void set_fullscreen(bool) override;
    bool is_fullscreen() override { return false; }
    void minimize() override;
    void close_main_window() override;
    void exit_process(int code) override;
    void restart_process() override;
    void open_map_viewer(const std::string&, const std::string&) override;
    bool close_map_viewer() override { return false; }

    // Blocks until an exit is requested; returns its code.
    int wait_for_exit();

private:
    std::mutex mutex_;
    std::condition_variable exit_requested_;
    std::optional<int> exit_code_;
};

// Wraps another desktop for the end-to-end tests (only with the explicit test
// flag): dialogs are answered from a queue the test fills, and what the
// program asked the opener to show is recorded instead of launched. A dialog
// with no queued answer fails loudly; nothing is ever answered by default.
class ScriptedDesktop : public Desktop {
public:
    explicit ScriptedDesktop(Desktop& real) : real_(real) {}

    // {"kind": "open"|"save"|"message", "answer": ..., "delayMs": n}; null
    // answers cancel; delayMs holds the answer back like a dialog left open.
    void queue_answer(const nlohmann::json& answer);
    nlohmann::json opened() const;
    nlohmann::json dialogs_shown() const;

    std::optional<std::vector<std::string>> choose_open(const FileDialog& dialog) override;
    std::optional<std::string> choose_save(const FileDialog& dialog) override;
    bool show_message(const MessageDialog& dialog) override;
    void open_uri(const std::string& uri) override;
    void reveal_in_folder(const std::string& path) override;
    void set_fullscreen(bool on) override { real_.set_fullscreen(on); }
    bool is_fullscreen() override { return real_.is_fullscreen(); }
    void minimize() override { real_.minimize(); }
    void close_main_window() override { real_.close_main_window(); }
    void exit_process(int code) override { real_.exit_process(code); }
    void restart_process() override { real_.restart_process(); }
    void open_map_viewer(const std::string& url, const std::string& title) override;
    bool close_map_viewer() override;

private:
    nlohmann::json take(const std::string& kind, const nlohmann::json& shown);

    Desktop& real_;
    mutable std::mutex mutex_;
    std::deque<nlohmann::json> answers_;
    nlohmann::json opened_ = nlohmann::json::array();
    nlohmann::json shown_ = nlohmann::json::array();
    bool viewer_open_ = false;
};

}  // namespace oxd::shell
