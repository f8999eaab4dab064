// Commands of the bridge itself and the process-wide flags: the diagnostic line, quitting,
// the sync-in-progress and imports-queued flags, the local-data reset and what the start-up
// mended.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "codec/codec.h"
#include "commands/command_context.h"
#include "models/startup_repairs.h"

namespace qn::commands {

// Takes one line of diagnostics from the page and discards it.
Result<codec::Unit> dev_log(CommandContext& ctx, std::string line);
// Clears the sync-in-progress and imports-queued flags, then asks the shell to exit with code 0.
Result<codec::Unit> quit_app(CommandContext& ctx);
Result<codec::Unit> set_sync_in_progress(CommandContext& ctx, bool active);
Result<codec::Unit> set_imports_queued(CommandContext& ctx, bool active);
// Writes the reset marker and asks the shell for a restart; the wipe happens at the next
// start-up, before the database opens.
Result<codec::Unit> reset_local_data(CommandContext& ctx);
// What the start-up mended, once: the page tells the user, and a page loaded again later has
// nothing more to tell.
Result<std::optional<StartupRepairs>> take_startup_repairs(CommandContext& ctx);

}  // namespace qn::commands
