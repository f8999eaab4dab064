#include "commands/app_commands.h"

#include "app/local_reset.h"
#include "app/state.h"
#include "library/import_queue_state.h"
#include "sync/sync_state.h"

namespace qn::commands {

Result<codec::Unit> dev_log(CommandContext&, std::string) { return codec::Unit{}; }

Result<codec::Unit> quit_app(CommandContext& ctx) {
  // Cleared first so the close guard does not hold this exit back.
  SYNC_IN_PROGRESS.store(false);
  IMPORTS_QUEUED.store(false);
  if (ctx.shell.control) ctx.shell.control->request_exit(0);
  return codec::Unit{};
}

Result<codec::Unit> set_sync_in_progress(CommandContext&, bool active) {
  SYNC_IN_PROGRESS.store(active);
  return codec::Unit{};
}

Result<codec::Unit> set_imports_queued(CommandContext&, bool active) {
  IMPORTS_QUEUED.store(active);
  return codec::Unit{};
}

Result<codec::Unit> reset_local_data(CommandContext& ctx) {
  std::string dir = ctx.shell.app_data_dir;
  if (dir.empty()) {
    QN_TRY(dir, resolve_app_data_dir());
  }
  QN_CHECK(danger_zone::request_reset(dir));
  if (ctx.shell.control) ctx.shell.control->request_restart();
  return codec::Unit{};
}

Result<std::optional<StartupRepairs>> take_startup_repairs(CommandContext& ctx) {
  return ctx.state->startup_repairs.take();
}

}  // namespace qn::commands
