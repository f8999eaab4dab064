#include "commands/thumbnail_commands.h"

#include "library/thumbnail_jobs.h"

namespace qn::commands {

Result<ThumbnailBackfillReport> regenerate_missing_thumbnails(CommandContext& ctx) {
  return thumbnail_jobs::start_backfill(ctx);
}

}  // namespace qn::commands
