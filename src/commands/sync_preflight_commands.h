// The local half of the sync pre-flight. Both are tasks: a library of tens of thousands of
// images is that many stat() calls, which never hold up the in-call commands.
#pragma once

#include <string>
#include <vector>

#include "commands/command_context.h"
#include "models/sync_local.h"

namespace qn::commands {

Result<SyncLocalSummary> get_sync_local_summary(CommandContext& ctx, std::string provider,
                                                std::string push_since, SyncScope scope);
Result<std::vector<SyncPendingFile>> list_sync_pending_files(CommandContext& ctx,
                                                             std::string provider, SyncScope scope);
Result<std::vector<std::string>> list_sync_missing_files(CommandContext& ctx, std::string provider,
                                                         SyncScope scope);

}  // namespace qn::commands
