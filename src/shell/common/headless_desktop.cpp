/*
 * Implements the desktop for a machine with no display: every facility that needs a screen throws
 * a CommandError, and closing the main window, like any exit request, only records an exit code. A
 * serve loop blocked in wait_for_exit wakes on the first such request and returns that code.
 */
#include "shell/common/headless_desktop.h"

#include "core/command_error.h"

namespace oxd::shell {

namespace {

[[noreturn]] void no_display() { throw CommandError("Нет экрана: окна и диалоги недоступны в этом режиме"); }

}  // namespace

std::optional<std::vector<std::string>> HeadlessDesktop::choose_open(const FileDialog&) { no_display(); }
std::optional<std::string> HeadlessDesktop::choose_save(const FileDialog&) { no_display(); }
bool HeadlessDesktop::show_message(const MessageDialog&) { no_display(); }
void HeadlessDesktop::open_uri(const std::string&) { no_display(); }
void HeadlessDesktop::reveal_in_folder(const std::string&) { no_display(); }
void HeadlessDesktop::set_fullscreen(bool) { no_display(); }
void HeadlessDesktop::minimize() { no_display(); }
// With no window, closing the main window is treated as a normal exit with code 0.
void HeadlessDesktop::close_main_window() { exit_process(0); }
void HeadlessDesktop::restart_process() { throw CommandError("Перезапуск недоступен в этом режиме"); }
void HeadlessDesktop::open_map_viewer(const std::string&, const std::string&) { no_display(); }

void HeadlessDesktop::exit_process(int code) {
    std::lock_guard lock(mutex_);
    // The first requested code wins; later requests still notify, but they cannot change the
    // result.
    if (!exit_code_) exit_code_ = code;
    exit_requested_.notify_all();
}

int HeadlessDesktop::wait_for_exit() {
    std::unique_lock lock(mutex_);
    // The predicate also covers an exit requested before the wait began, and spurious wake-ups.
    exit_requested_.wait(lock, [this] { return exit_code_.has_value(); });
    return *exit_code_;
}

}  // namespace oxd::shell
