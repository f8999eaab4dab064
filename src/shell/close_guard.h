// The close guard: while a sync runs (SYNC_IN_PROGRESS), a close of the window and an exit
// request that carries no exit code are held back and the page hears "sync-close-requested";
// while the page has files queued for import (IMPORTS_QUEUED), the same holds and the page hears
// "import-close-requested".
//
// Contract for the shells: the GTK window's delete-event returns TRUE when
// on_window_close_requested answers HoldBack; an exit request without a code asks
// on_exit_requested first. quit_app and the restart of reset_local_data carry a code and pass.
// A close is never held for a page that is gone: nobody could answer it.
#pragma once

#include <optional>

#include "host/shell_api.h"

namespace qn::close_guard {

enum class Decision { Proceed, HoldBack };

// Whether the page that would be asked about a held-back close is there to answer.
enum class Page { Alive, Gone };

// A request to close the window.
Decision on_window_close_requested(const Shell& shell, Page page = Page::Alive);

// A request to end the process; `code` is the exit code the request carries, if any.
Decision on_exit_requested(const Shell& shell, std::optional<int> code, Page page = Page::Alive);

// The page's process died. The sync and the import queue ran in the page, so they ended with it.
void on_page_gone();

}  // namespace qn::close_guard
