#pragma once
#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace oxd::gtk {

// GTK and WebKit objects may only be touched on the thread that runs the GTK
// main loop. Bridge calls arrive on worker threads, so they hop over here.

// True on the thread that started the program (and runs the GTK main loop),
// or on whichever thread currently owns the default main context.
bool on_main_thread();

// Queues `job` to run once on the main thread and returns at once. Safe from
// any thread; from the main thread it still runs later, never inline.
void post_to_main(std::function<void()> job);

// Runs `fn` on the main thread and returns its result; an exception thrown
// by `fn` (a CommandError, say) is thrown again here. From the main thread
// itself it runs inline, so a nested call cannot wait on itself.
template <typename F>
auto run_on_main(F&& fn) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    if (on_main_thread()) return fn();
    std::packaged_task<Result()> task(std::forward<F>(fn));
    auto result = task.get_future();
    // The task lives on this stack until get() returns, and get() returns
    // only after the main thread has run it.
    post_to_main([&task] { task(); });
    return result.get();
}

}  // namespace oxd::gtk
