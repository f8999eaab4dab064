#include "commands/thumbnail_commands.h"

#include "app/state.h"
#include "library/thumbnail_jobs.h"

namespace qn::commands {

Result<ThumbnailBackfillReport> regenerate_missing_thumbnails(CommandContext& ctx) {
  return thumbnail_jobs::start_backfill({ctx.state->db_pool, ctx.shell});
}

}  // namespace qn::commands
