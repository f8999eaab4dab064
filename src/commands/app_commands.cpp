#include "commands/app_commands.h"

#include "sync_state.h"

namespace qn::commands {

Result<codec::Unit> dev_log(CommandContext&, std::string) { return codec::Unit{}; }

Result<codec::Unit> quit_app(CommandContext& ctx) {
  // Cleared first so the close guard does not hold this exit back.
  SYNC_IN_PROGRESS.store(false);
  if (ctx.shell.control) ctx.shell.control->request_exit(0);
  return codec::Unit{};
}

Result<codec::Unit> set_sync_in_progress(CommandContext&, bool active) {
  SYNC_IN_PROGRESS.store(active);
  return codec::Unit{};
}

}  // namespace qn::commands
