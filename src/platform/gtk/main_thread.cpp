#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <thread>

namespace oxd::gtk {

namespace {

// Static initialisation runs on the thread that enters main(), which is the
// one that calls gtk_init and later runs the loop.
const std::thread::id kStartThread = std::this_thread::get_id();

gboolean run_job(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool on_main_thread() {
    return std::this_thread::get_id() == kStartThread || g_main_context_is_owner(g_main_context_default());
}

void post_to_main(std::function<void()> job) {
    // An idle source attached to the default context, rather than
    // g_main_context_invoke: that one runs the job on the calling thread
    // whenever the loop happens not to be running at that instant.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_job, new std::function<void()>(std::move(job)), free_job);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace oxd::gtk
