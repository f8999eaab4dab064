// Hands work to the GTK main loop from any thread. Replies, events and dialogs reach the
// page and the window only from the main thread.
#pragma once

#include <functional>

namespace qn::gtk {

// Records the calling thread as the one that runs GTK and the web view (init_toolkit does).
void mark_main_thread();

// Whether the caller is that thread; before any is marked, whether it owns the main context.
bool on_main_thread();

// Runs `fn` on the main thread: at once when called there, otherwise at the loop's next turn.
// Never on the calling worker, even when the main loop is not turning at that moment.
void run_on_main(std::function<void()> fn);

// Queues `fn` for a later turn of the main loop, even when called on the main thread.
void post_to_main(std::function<void()> fn);

}  // namespace qn::gtk
