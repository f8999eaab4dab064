// The commands that decode pictures in the background: the thumbnail backfill, which remakes
// the thumbnails whose files are missing (library/thumbnail_jobs runs the work), and the
// judgement of a picture before an analysis sends it (library/analysis_picture).
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "commands/command_context.h"
#include "models/analysis_picture.h"
#include "models/thumbnail_backfill_report.h"

namespace qn::commands {

// Starts the backfill unless one is already under way and answers how many images it queued.
Result<ThumbnailBackfillReport> regenerate_missing_thumbnails(CommandContext& ctx);

// Whether the live image's picture may be sent, and for one too large for the page, the
// picture to send within max_side. A picture found damaged gets its damage mark (and the
// thumbnail event that makes the galleries show it) unless it has one already. NotFound for
// a missing or deleted image or a missing file; InvalidInput for a max_side of 0.
Result<AnalysisPicture> prepare_analysis_picture(CommandContext& ctx, std::string source_image_id,
                                                 std::uint32_t max_side);

}  // namespace qn::commands
