// The two one-off image repairs start-up runs on its migration connection: the dimensions
// backfill and the EXIF orientation repair, each remembered as done in an app setting.
#pragma once

#include <filesystem>

#include "db/sqlite.h"
#include "error.h"

namespace qn {

// An error is fatal to start-up; the repair then stays pending for the next launch.
Status run_startup_image_repairs(const std::filesystem::path& app_data_dir,
                                 const db::Connection& conn);

}  // namespace qn
