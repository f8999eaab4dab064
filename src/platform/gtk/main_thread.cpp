#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <atomic>

namespace qn::gtk {

namespace {
std::atomic<GThread*> main_thread{nullptr};

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { main_thread = g_thread_self(); }

bool on_main_thread() {
  GThread* main = main_thread.load();
  return main ? g_thread_self() == main
              : g_main_context_is_owner(g_main_context_default()) != FALSE;
}

void run_on_main(std::function<void()> fn) {
  // Not g_main_context_invoke: while the loop is between turns (a test's wait, the shell's
  // teardown) it runs the function on the calling thread, which then drives the web view's
  // script engine and GTK from a worker.
  if (on_main_thread()) {
    fn();
    return;
  }
  post_to_main(std::move(fn));
}

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), destroy);
}

}  // namespace qn::gtk
