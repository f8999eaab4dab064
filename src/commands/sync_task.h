// How the sync tasks that touch files start: the provider check, then the app data directory,
// then one pooled connection; the first failure answers.
#pragma once

#include <string>
#include <utility>

#include "app/state.h"
#include "commands/command_context.h"
#include "sync/sync_local.h"

namespace qn::commands {

template <typename Work>
auto run_sync_file_task(CommandContext& ctx, const std::string& provider, Work&& work)
    -> decltype(work(std::declval<const db::Connection&>(), std::string())) {
  QN_CHECK(sync_local::check_provider(provider));
  QN_TRY(std::string dir, shell_app_data_dir(ctx.shell));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return work(*conn, dir);
}

}  // namespace qn::commands
