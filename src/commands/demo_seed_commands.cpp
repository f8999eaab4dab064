#include "commands/demo_seed_commands.h"

#include <algorithm>
#include <filesystem>

#include "app/state.h"
#include "commands/source_image_commands.h"
#include "library/demo_seed.h"
#include "library/storage.h"
#include "library/thumbnail_jobs.h"

namespace qn::commands {

namespace fs = std::filesystem;

Result<std::optional<SourceImage>> seed_demo_image(CommandContext& ctx, DemoSeedInput input) {
  QN_TRY(const fs::path data_dir, created_app_data_dir(ctx));
  std::optional<SourceImage> row;
  {
    QN_TRY(auto conn, ctx.state->db_pool.get());
    QN_TRY(row, demo_seed::seed_demo_image(*conn, data_dir, input));
  }
  if (!row) return row;
  if (row->width && row->height &&
      std::max(*row->width, *row->height) > storage::THUMBNAIL_MAX_SIDE) {
    thumbnail_jobs::spawn_thumbnail_generation_task({ctx.state->db_pool, ctx.shell}, data_dir,
                                                    row->id, row->image_local_path);
  }
  make_absolute(data_dir, *row);
  return row;
}

}  // namespace qn::commands
