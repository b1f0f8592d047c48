#include "shell/gtk/test_control.h"

#include <cairo.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "platform/gtk/main_thread.h"

namespace oxd::gtk {

namespace {

using nlohmann::json;

struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

Answer json_answer(const json& value) { return {200, "application/json", value.dump()}; }
Answer text_answer(int status, std::string text) { return {status, "text/plain; charset=utf-8", std::move(text)}; }

constexpr auto kSlowest = std::chrono::seconds(60);
// After a resize the window system answers with a configure event; give it
// time to arrive before measuring.
constexpr auto kSettle = std::chrono::milliseconds(300);

std::string error_text(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Wraps the expression so that a Promise is awaited and the result leaves
// the page as JSON text; a rejection becomes its message.
std::string eval_body(const std::string& expression) {
    return "try {\n"
           "  const value = await (\n" +
           expression +
           "\n  );\n"
           "  return JSON.stringify({ ok: true, value: value === undefined ? null : value });\n"
           "} catch (e) {\n"
           "  return JSON.stringify({ ok: false, error: e instanceof Error ? e.message : String(e) });\n"
           "}\n";
}

cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

json window_size(GtkWindow* window) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return {{"width", width}, {"height", height}};
}

// How long the main loop works between two waits. The default context's
// poll function is wrapped: from one poll's return to the next poll's start
// the loop runs its callbacks, and a caller waits at most that long plus the
// wake-up. Wall time says what a caller felt; the main thread's own CPU
// time in the same stretch says how much of it was the loop's own work, and
// the kernel's count of the time the thread stood ready without a core says
// how much was the machine's. What is neither, the loop spent blocked inside
// a callback (a lock, a synchronous call).
struct LoopWatch {
    GPollFunc original = nullptr;
    int schedstat = -1;                                          // /proc/thread-self/schedstat, main thread
    std::int64_t since_wall = 0, since_cpu = 0, since_queue = 0;  // main thread only
    std::atomic<std::int64_t> longest_wall{0}, longest_wall_cpu{0}, longest_wall_queue{0}, longest_cpu{0},
        longest_blocked{0}, busy_wall{0}, busy_cpu{0}, turns{0};
};
LoopWatch loop_watch;

// Microseconds the calling thread stood on a run queue, or 0 when unknown.
std::int64_t queued_micros(int fd) {
    char text[96] = {};
    if (fd < 0 || pread(fd, text, sizeof text - 1, 0) <= 0) return 0;
    unsigned long long on_cpu = 0, waited = 0;
    if (std::sscanf(text, "%llu %llu", &on_cpu, &waited) != 2) return 0;
    return static_cast<std::int64_t>(waited / 1000);
}

std::int64_t micros(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

gint watched_poll(GPollFD* fds, guint count, gint timeout) {
    LoopWatch& w = loop_watch;
    const std::int64_t wall = micros(CLOCK_MONOTONIC), cpu = micros(CLOCK_THREAD_CPUTIME_ID);
    const std::int64_t queue = queued_micros(w.schedstat);
    if (w.since_wall != 0) {
        const std::int64_t busy = wall - w.since_wall, used = cpu - w.since_cpu, waited = queue - w.since_queue;
        if (busy > w.longest_wall.load()) {
            w.longest_wall = busy;
            w.longest_wall_cpu = used;
            w.longest_wall_queue = waited;
        }
        if (used > w.longest_cpu.load()) w.longest_cpu = used;
        const std::int64_t blocked = w.schedstat < 0 ? 0 : busy - used - waited;
        if (blocked > w.longest_blocked.load()) w.longest_blocked = blocked;
        w.busy_wall += busy;
        w.busy_cpu += used;
        ++w.turns;
    }
    const gint ready = w.original(fds, count, timeout);
    w.since_wall = micros(CLOCK_MONOTONIC);
    w.since_cpu = micros(CLOCK_THREAD_CPUTIME_ID);
    w.since_queue = queued_micros(w.schedstat);
    return ready;
}

// Answers what the loop did since the last question and starts afresh.
json take_loop_watch() {
    LoopWatch& w = loop_watch;
    const auto ms = [](std::int64_t us) { return static_cast<double>(us) / 1000.0; };
    json out = {{"longestMs", ms(w.longest_wall.exchange(0))}, {"longestCpuOfItMs", ms(w.longest_wall_cpu.exchange(0))},
                {"longestQueuedOfItMs", ms(w.longest_wall_queue.exchange(0))}, {"longestCpuMs", ms(w.longest_cpu.exchange(0))},
                {"longestBlockedMs", ms(w.longest_blocked.exchange(0))}, {"busyMs", ms(w.busy_wall.exchange(0))},
                {"busyCpuMs", ms(w.busy_cpu.exchange(0))}, {"turns", w.turns.exchange(0)}};
    return out;
}

}  // namespace

struct TestControl::State : std::enable_shared_from_this<TestControl::State> {
    GtkWindow* window = nullptr;  // main thread
    WebKitWebView* view = nullptr;
    Events* events = nullptr;
    bool ready = false;
    bool alive = true;
    std::atomic<bool> closing{false};
    httplib::Server server;
    std::thread thread;

    using Respond = std::function<void(Answer)>;

    // Starts `work` on the main thread and waits for it to call `respond`,
    // which it may do later from a WebKit callback.
    Answer on_main(std::function<void(State&, Respond)> work) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Respond respond = [promise, answered](Answer answer) {
            if (!answered->exchange(true)) promise->set_value(std::move(answer));
        };
        auto result = promise->get_future();
        post_to_main([self = shared_from_this(), work = std::move(work), respond] {
            if (!self->alive || self->window == nullptr || self->view == nullptr) {
                return respond(text_answer(503, "window is gone"));
            }
            work(*self, respond);
        });
        const auto deadline = std::chrono::steady_clock::now() + kSlowest;
        while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > deadline) return text_answer(504, "no answer from the window");
            if (closing && result.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
                return text_answer(503, "window is closing");
            }
        }
        return result.get();
    }

    void routes();
};

void TestControl::State::routes() {
    auto reply = [](httplib::Response& res, const Answer& answer) {
        res.status = answer.status;
        res.set_content(answer.body, answer.content_type.c_str());
    };

    server.Post("/emit", [this, reply](const httplib::Request& req, httplib::Response& res) {
        json event = json::parse(req.body, nullptr, false);
        if (!event.is_object() || !event["event"].is_string()) return reply(res, text_answer(400, "expected {\"event\": string}"));
        events->emit(event["event"].get<std::string>(), event.value("payload", json()));
        reply(res, json_answer(true));
    });

    server.Get("/ready", [this, reply](const httplib::Request&, httplib::Response& res) {
        reply(res, on_main([](State& s, Respond respond) { respond(json_answer(s.ready)); }));
    });

    // Answered from the server's thread: it works while the loop stands still.
    server.Get("/main-loop", [reply](const httplib::Request&, httplib::Response& res) {
        reply(res, json_answer(take_loop_watch()));
    });

    server.Get("/size", [this, reply](const httplib::Request&, httplib::Response& res) {
        reply(res, on_main([](State& s, Respond respond) { respond(json_answer(window_size(s.window))); }));
    });

    server.Post("/resize", [this, reply](const httplib::Request& req, httplib::Response& res) {
        json wanted = json::parse(req.body, nullptr, false);
        if (!wanted.is_object() || !wanted["width"].is_number_integer() || !wanted["height"].is_number_integer()) {
            return reply(res, text_answer(400, "expected {\"width\": int, \"height\": int}"));
        }
        const int width = wanted["width"], height = wanted["height"];
        Answer started = on_main([width, height](State& s, Respond respond) {
            gtk_window_resize(s.window, width, height);
            respond(json_answer(true));
        });
        if (started.status != 200) return reply(res, started);
        std::this_thread::sleep_for(kSettle);
        reply(res, on_main([](State& s, Respond respond) { respond(json_answer(window_size(s.window))); }));
    });

    server.Post("/eval", [this, reply](const httplib::Request& req, httplib::Response& res) {
        const std::string body = eval_body(req.body);
        reply(res, on_main([body](State& s, Respond respond) {
            auto* pending = new Respond(std::move(respond));
            webkit_web_view_call_async_javascript_function(
                s.view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Respond> respond(static_cast<Respond*>(data));
                    GError* error = nullptr;
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                          result, &error);
                    if (value == nullptr) return (*respond)(text_answer(500, error_text(error)));
                    gchar* text = jsc_value_to_string(value);
                    json outcome = json::parse(text ? text : "", nullptr, false);
                    g_free(text);
                    g_object_unref(value);
                    if (!outcome.is_object()) return (*respond)(text_answer(500, "the page answered no JSON"));
                    if (outcome["ok"] == true) return (*respond)(json_answer(outcome["value"]));
                    (*respond)(text_answer(422, outcome["error"].get<std::string>()));
                },
                pending);
        }));
    });

    server.Get("/screenshot", [this, reply](const httplib::Request&, httplib::Response& res) {
        reply(res, on_main([](State& s, Respond respond) {
            webkit_web_view_get_snapshot(
                s.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Respond> respond(static_cast<Respond*>(data));
                    GError* error = nullptr;
                    cairo_surface_t* surface =
                        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                    if (surface == nullptr) return (*respond)(text_answer(500, error_text(error)));
                    std::string png;
                    const auto status = cairo_surface_write_to_png_stream(surface, append_png, &png);
                    cairo_surface_destroy(surface);
                    if (status != CAIRO_STATUS_SUCCESS) {
                        return (*respond)(text_answer(500, cairo_status_to_string(status)));
                    }
                    (*respond)(Answer{200, "image/png", std::move(png)});
                },
                new Respond(std::move(respond)));
        }));
    });
}

TestControl::TestControl(int port, GtkWindow* window, WebKitWebView* view, Events& events)
    : state_(std::make_shared<State>()) {
    state_->events = &events;
    state_->window = window;
    state_->view = view;
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&state_->window));
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&state_->view));
    state_->routes();
    if (loop_watch.original == nullptr) {
        loop_watch.schedstat = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        loop_watch.original = g_main_context_get_poll_func(nullptr);
        g_main_context_set_poll_func(nullptr, watched_poll);
    }
    // One request per connection: a kept-alive connection holds one of the
    // server's few threads while it idles, so a burst of parallel requests
    // from a test would queue for seconds behind idle connections.
    state_->server.set_keep_alive_max_count(1);
    if (!state_->server.bind_to_port("127.0.0.1", port)) {
        throw std::runtime_error("Не удалось занять порт управления 127.0.0.1:" + std::to_string(port));
    }
    state_->thread = std::thread([state = state_] { state->server.listen_after_bind(); });
}

TestControl::~TestControl() {
    state_->closing = true;
    state_->server.stop();
    // Handlers in flight wait for main-thread work: keep the loop turning
    // until the server has let them all go.
    auto stopped = std::async(std::launch::async, [state = state_] { state->thread.join(); });
    while (stopped.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    state_->alive = false;
    if (state_->window) g_object_remove_weak_pointer(G_OBJECT(state_->window), reinterpret_cast<gpointer*>(&state_->window));
    if (state_->view) g_object_remove_weak_pointer(G_OBJECT(state_->view), reinterpret_cast<gpointer*>(&state_->view));
}

void TestControl::set_ready(bool ready) { state_->ready = ready; }

}  // namespace oxd::gtk
