/*
 * Implements the test desktop that answers dialogs from a queue. Every dialog first records what
 * it showed in shown_. take then pops the front answer only if its kind matches, and may hold the
 * caller back before returning it. URIs, reveals and map viewer openings are appended to opened_
 * and never launched; the remaining calls go to the wrapped desktop. One mutex guards the queue
 * and both logs, and opened and dialogs_shown return copies taken under it.
 */
#include "shell/common/headless_desktop.h"

#include "core/command_error.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace oxd::shell {

namespace {

nlohmann::json filters_json(const std::vector<FileFilter>& filters) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& f : filters) out.push_back({{"name", f.name}, {"extensions", f.extensions}});
    return out;
}

}  // namespace

void ScriptedDesktop::queue_answer(const nlohmann::json& answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(answer);
}

nlohmann::json ScriptedDesktop::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

nlohmann::json ScriptedDesktop::dialogs_shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

// The dialog is recorded before the answer is checked, so a dialog that fails for lack of an
// answer still appears in dialogs_shown.
nlohmann::json ScriptedDesktop::take(const std::string& kind, const nlohmann::json& shown) {
    nlohmann::json answer;
    std::int64_t delay_ms = 0;
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(shown);
        // An empty queue or a front answer of another kind throws and leaves the queue untouched,
        // so a test that queued "save" first cannot feed an "open" dialog. A missing "answer" key
        // reads as null, which cancels.
        if (answers_.empty() || answers_.front().value("kind", "") != kind) {
            throw CommandError("Тестовый режим: нет ответа для диалога «" + kind + "»");
        }
        answer = answers_.front().value("answer", nlohmann::json());
        delay_ms = answers_.front().value("delayMs", std::int64_t{0});
        answers_.pop_front();
    }
    // A dialog the user leaves open: the answer comes late, as a slow person's would.
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(delay_ms, 600000)));
    return answer;
}

std::optional<std::vector<std::string>> ScriptedDesktop::choose_open(const FileDialog& dialog) {
    auto answer = take("open", {{"kind", "open"},
                                {"title", dialog.title},
                                {"defaultPath", dialog.default_path},
                                {"filters", filters_json(dialog.filters)},
                                {"multiple", dialog.multiple},
                                {"directory", dialog.directory}});
    if (answer.is_null()) return std::nullopt;
    // A single string is accepted as a one-path selection. Any other non-null answer must convert
    // to an array of strings.
    if (answer.is_string()) return std::vector<std::string>{answer.get<std::string>()};
    return answer.get<std::vector<std::string>>();
}

std::optional<std::string> ScriptedDesktop::choose_save(const FileDialog& dialog) {
    auto answer = take("save", {{"kind", "save"},
                                {"title", dialog.title},
                                {"defaultPath", dialog.default_path},
                                {"filters", filters_json(dialog.filters)}});
    if (answer.is_null()) return std::nullopt;
    return answer.get<std::string>();
}

bool ScriptedDesktop::show_message(const MessageDialog& dialog) {
    auto answer = take("message", {{"kind", "message"}, {"title", dialog.title}, {"message", dialog.message}});
    // Any answer that is not a boolean, including null, counts as confirmation.
    return answer.is_boolean() ? answer.get<bool>() : true;
}

void ScriptedDesktop::open_uri(const std::string& uri) {
    std::lock_guard lock(mutex_);
    opened_.push_back({{"kind", "uri"}, {"target", uri}});
}

void ScriptedDesktop::reveal_in_folder(const std::string& path) {
    std::lock_guard lock(mutex_);
    opened_.push_back({{"kind", "reveal"}, {"target", path}});
}

void ScriptedDesktop::open_map_viewer(const std::string& url, const std::string& title) {
    std::lock_guard lock(mutex_);
    opened_.push_back({{"kind", "viewer"}, {"target", url}, {"title", title}});
    viewer_open_ = true;
}

// Returns whether a viewer was recorded as open, so a second close in a row returns false.
bool ScriptedDesktop::close_map_viewer() {
    std::lock_guard lock(mutex_);
    bool was_open = viewer_open_;
    viewer_open_ = false;
    return was_open;
}

}  // namespace oxd::shell
