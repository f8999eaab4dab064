#include "shell/close_guard.h"

#include "bridge/events.h"
#include "sync/sync_state.h"

namespace qn::close_guard {

namespace {
Decision hold_back_during_sync(const Shell& shell, Page page) {
  if (page == Page::Gone || !SYNC_IN_PROGRESS.load()) return Decision::Proceed;
  // The page asks the user; a failed emission still keeps the sync running.
  (void)emit_sync_close_requested(shell);
  return Decision::HoldBack;
}
}  // namespace

Decision on_window_close_requested(const Shell& shell, Page page) {
  return hold_back_during_sync(shell, page);
}

Decision on_exit_requested(const Shell& shell, std::optional<int> code, Page page) {
  // An exit that names its code (quit_app, the restart after a reset) is deliberate.
  if (code) return Decision::Proceed;
  return hold_back_during_sync(shell, page);
}

void on_page_gone() { SYNC_IN_PROGRESS.store(false); }

}  // namespace qn::close_guard
