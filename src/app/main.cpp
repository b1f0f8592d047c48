/*
 * Parses the command line, loads the settings and picks one desktop: the GTK one when a display
 * opens, a headless one otherwise, wrapped in a scripted one for serve mode with test hooks. Two
 * registries, the commands and the facilities, share one worker pool. The program then runs either
 * the main window or the serve door, and both paths end through leave_within_two_seconds, so a
 * stuck shutdown cannot keep the process alive.
 */
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "app/commands.h"
#include "app/startup.h"
#include "bridge/event_hub.h"
#include "bridge/registry.h"
#include "bridge/worker_pool.h"
#include "core/http_client.h"
#include "core/log.h"
#include "platform/gpu_probe.h"
#include "platform/gtk/gtk_desktop.h"
#include "shell/common/facilities.h"
#include "shell/common/headless_desktop.h"
#include "shell/gtk/main_window.h"
#include "shell/serve/serve_door.h"

namespace {

// Zero means no stop was asked for; otherwise it holds the number of the signal that arrived.
std::atomic<int> g_stop_signal{0};

// The handler only stores into a lock-free atomic, which is about all a signal handler may do; the
// real exit happens on the watcher thread.
extern "C" void on_stop_signal(int sig) { g_stop_signal.store(sig); }

// Ctrl+C or a TERM asks the program to end the normal way (the page gets to
// finish its calls, the serve door closes its streams).
void watch_stop_signals(oxd::shell::Desktop& desktop) {
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
    // Polls every 100 ms instead of waiting on a condition, because a signal handler cannot notify
    // one; a stop therefore takes effect within about 0.1 s.
    std::thread([&desktop] {
        while (g_stop_signal.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        desktop.exit_process(0);
    }).detach();
}

// Quitting: every transfer stops, and whatever still runs (a command
// waiting for a server, the door's connections) gets 2 s before the process
// leaves anyway. Files stay consistent: every one is written beside itself
// and renamed into place only when complete.
int leave_within_two_seconds(int code) {
    oxd::http::stop_all_transfers();
    // The watchdog is detached and armed before the caller tears anything down, so whatever
    // cleanup follows gets the full 2 s.
    std::thread([code] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        spdlog::warn("Orvex Desktop: работа не закончилась за 2 с после выхода, программа завершается");
        // std::_Exit skips destructors and atexit handlers, so the log is flushed by hand or its
        // last lines would be lost.
        if (auto logger = spdlog::default_logger()) logger->flush();
        std::_Exit(code);
    }).detach();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli{"Orvex Desktop"};
    bool serve = false;
    bool test_hooks = false;
    int port = 0;
    int test_control_port = 0;
    std::string config_path;
    cli.add_flag("--serve", serve, "Serve the interface to a browser on 127.0.0.1 instead of opening a window");
    // Port 0 lets the serve door take any free port.
    cli.add_option("--port", port, "Port of the serve mode (default: any free port)")->check(CLI::Range(0, 65535));
    cli.add_option("--config", config_path, "JSON file laid over the built-in settings");
    cli.add_flag("--test-hooks", test_hooks, "Serve mode for automated tests: dialogs are answered by the test");
    cli.add_option("--test-control-port", test_control_port, "Window mode for automated tests: control port")
        ->check(CLI::Range(1, 65535));
    // Returns from main on a parse error or --help, before anything is started.
    CLI11_PARSE(cli, argc, argv);

    oxd::platform::apply_gpu_tweaks();

    oxd::Settings settings;
    try {
        settings = oxd::app::load_settings(config_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Orvex Desktop: не удалось прочитать настройки: %s\n", e.what());
        return 2;
    }
    oxd::init_logging(settings);

    // False when no display can be opened; serve mode still goes on, with the headless desktop.
    const bool display = gtk_init_check(&argc, &argv);
    if (!serve && !display) {
        std::fprintf(stderr, "Orvex Desktop: нет экрана для окна; запустите с --serve, чтобы открыть программу в браузере\n");
        return 1;
    }

    oxd::bridge::WorkerPool pool;
    oxd::bridge::EventHub hub;
    auto context = oxd::app::make_context(std::move(settings), hub);

    std::unique_ptr<oxd::gtk::GtkDesktop> gtk_desktop;
    std::unique_ptr<oxd::shell::HeadlessDesktop> headless;
    oxd::shell::Desktop* desktop = nullptr;
    // desktop always ends up pointing at the outermost wrapper, while gtk_desktop stays null in
    // headless mode.
    if (display) {
        gtk_desktop = std::make_unique<oxd::gtk::GtkDesktop>(context->settings.list("/viewer/allowedHosts"));
        desktop = gtk_desktop.get();
    } else {
        headless = std::make_unique<oxd::shell::HeadlessDesktop>();
        desktop = headless.get();
    }
    std::unique_ptr<oxd::shell::ScriptedDesktop> scripted;
    if (serve && test_hooks) {
        scripted = std::make_unique<oxd::shell::ScriptedDesktop>(*desktop);
        desktop = scripted.get();
    }

    oxd::bridge::Registry commands(pool);
    auto routes = oxd::app::register_commands(commands, *context, *desktop);
    oxd::bridge::Registry facilities(pool);
    oxd::shell::register_facilities(facilities, *context, *desktop);

    // Called after the desktop is final, because the watcher thread ends the program through that
    // desktop's exit_process.
    watch_stop_signals(*desktop);

    if (!serve) {
        // Only reached with a display, since the no-display case without --serve returned earlier,
        // so gtk_desktop is never null here.
        return leave_within_two_seconds(oxd::gtk::run_main_window(
            {test_control_port}, {*context, commands, facilities, hub, *gtk_desktop, &routes.oxmap, &routes.raster}));
    }

    // The second option is true only when serving headless without test hooks.
    oxd::serve::ServeDoor door({port, !display && !scripted}, {*context, commands, facilities, hub, scripted.get(), &routes.oxmap, &routes.raster});
    try {
        door.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Orvex Desktop: %s\n", e.what());
        return 1;
    }
    std::cout << "Orvex Desktop: " << door.url() << std::endl;
    int code = leave_within_two_seconds(display ? gtk_desktop->run_until_exit() : headless->wait_for_exit());
    // Runs after the watchdog has been armed, so a door that hangs while closing is cut off after
    // 2 s.
    door.stop();
    return code;
}
