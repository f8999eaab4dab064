#include "commands/thumbnail_commands.h"

#include <cstdio>
#include <filesystem>

#include "app/state.h"
#include "base/encoding.h"
#include "host/events.h"
#include "library/analysis_picture.h"
#include "library/library_jobs.h"
#include "library/storage.h"
#include "library/thumbnail_jobs.h"
#include "repositories/source_image_repository.h"

namespace qn::commands {

namespace fs = std::filesystem;

Result<ThumbnailBackfillReport> regenerate_missing_thumbnails(CommandContext& ctx) {
  return thumbnail_jobs::start_backfill({ctx.state->db_pool, ctx.shell});
}

Result<AnalysisPicture> prepare_analysis_picture(CommandContext& ctx, std::string source_image_id,
                                                 std::uint32_t max_side) {
  if (max_side == 0) return AppError::invalid_input("maxSide must be at least 1");
  QN_TRY(std::string dir, shell_app_data_dir(ctx.shell));
  const fs::path data_dir(dir);
  std::optional<SourceImage> image;
  {
    QN_TRY(auto conn, ctx.state->db_pool.get());
    QN_TRY(image, SourceImageRepository::get(*conn, source_image_id));
  }
  if (!image) return AppError::not_found("source_image " + source_image_id + " not found");
  auto file = storage::resolve_image_path(data_dir, image->image_local_path);
  if (!file) {
    return AppError::not_found("the picture of source_image " + source_image_id + " is missing");
  }
  // A reset ends the decode, and no mark goes into the library that replaced this one.
  library_jobs::Ticket ticket;
  QN_TRY(auto prepared, analysis_picture::prepare(*file, source_image_id, max_side,
                                                  [&ticket] { return ticket.cancelled(); }));
  if (prepared.damaged && !storage::marked_damaged(data_dir, source_image_id)) {
    if (auto scope = ticket.begin_write()) {
      storage::mark_damaged(data_dir, source_image_id);
      std::fprintf(stderr, "Source image %s is damaged: its picture data does not decode\n",
                   source_image_id.c_str());
      (void)emit_thumbnail_ready(ctx.shell, source_image_id);
    }
  }
  AnalysisPicture answer{prepared.damaged, std::nullopt};
  if (prepared.jpeg) answer.jpeg_base64 = encoding::base64_encode(*prepared.jpeg);
  return answer;
}

}  // namespace qn::commands
