// The thumbnail command: remakes, in the background, the thumbnails whose files are missing
// (library/thumbnail_jobs runs the work).
#pragma once

#include "base/error.h"
#include "commands/command_context.h"
#include "models/thumbnail_backfill_report.h"

namespace qn::commands {

// Starts the backfill unless one is already under way and answers how many images it queued.
Result<ThumbnailBackfillReport> regenerate_missing_thumbnails(CommandContext& ctx);

}  // namespace qn::commands
