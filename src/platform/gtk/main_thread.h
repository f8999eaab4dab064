// Hands work to the GTK main loop from any thread. Replies, events and dialogs reach the
// page and the window only from the main thread.
#pragma once

#include <functional>

namespace qn::gtk {

// Runs `fn` on the main loop's context: at once when called there already, otherwise at
// the loop's next turn.
void run_on_main(std::function<void()> fn);

// Queues `fn` for a later turn of the main loop, even when called on the main thread.
void post_to_main(std::function<void()> fn);

}  // namespace qn::gtk
