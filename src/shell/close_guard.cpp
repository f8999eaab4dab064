#include "shell/close_guard.h"

#include "host/events.h"
#include "library/import_queue_state.h"
#include "sync/sync_state.h"

namespace qn::close_guard {

namespace {
Decision hold_back_while_busy(const Shell& shell, Page page) {
  if (page == Page::Gone) return Decision::Proceed;
  // The page asks the user one question; a failed emission still keeps the work going. A sync
  // asks first: its question is the one about work that would be lost on the drive.
  if (SYNC_IN_PROGRESS.load()) {
    (void)emit_sync_close_requested(shell);
    return Decision::HoldBack;
  }
  if (IMPORTS_QUEUED.load()) {
    (void)emit_import_close_requested(shell);
    return Decision::HoldBack;
  }
  return Decision::Proceed;
}
}  // namespace

Decision on_window_close_requested(const Shell& shell, Page page) {
  return hold_back_while_busy(shell, page);
}

Decision on_exit_requested(const Shell& shell, std::optional<int> code, Page page) {
  // An exit that names its code (quit_app, the restart after a reset) is deliberate.
  if (code) return Decision::Proceed;
  return hold_back_while_busy(shell, page);
}

void on_page_gone() {
  SYNC_IN_PROGRESS.store(false);
  IMPORTS_QUEUED.store(false);
}

}  // namespace qn::close_guard
