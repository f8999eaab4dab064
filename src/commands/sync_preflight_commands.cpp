#include "commands/sync_preflight_commands.h"

#include "commands/sync_task.h"

namespace qn::commands {

Result<SyncLocalSummary> get_sync_local_summary(CommandContext& ctx, std::string provider,
                                                std::string push_since, SyncScope scope) {
  return run_sync_file_task(ctx, provider, [&](const db::Connection& c, const std::string& dir) {
    return sync_local::local_sync_summary(c, dir, provider, push_since, scope);
  });
}

Result<std::vector<SyncPendingFile>> list_sync_pending_files(CommandContext& ctx,
                                                             std::string provider,
                                                             SyncScope scope) {
  return run_sync_file_task(ctx, provider, [&](const db::Connection& c, const std::string& dir) {
    return sync_local::pending_files(c, dir, provider, scope);
  });
}

Result<std::vector<std::string>> list_sync_missing_files(CommandContext& ctx, std::string provider,
                                                         SyncScope scope) {
  return run_sync_file_task(ctx, provider, [&](const db::Connection& c, const std::string& dir) {
    return sync_local::missing_files(c, dir, scope);
  });
}

}  // namespace qn::commands
