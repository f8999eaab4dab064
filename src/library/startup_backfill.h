// The two one-off image repairs start-up runs on its migration connection, before any window,
// command or thumbnail thread exists: the dimension backfill and the EXIF orientation repair.
// Each runs once per database and is remembered as done by its app setting (any value); a run
// that fails leaves its setting unset, so the next start tries again.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::startup_backfill {

inline constexpr const char* DIMENSIONS_DONE_KEY = "startup_backfill_dimensions_done";
inline constexpr const char* EXIF_ORIENTATION_DONE_KEY = "startup_exif_orientation_repair_done";

// Probes the file of every live image whose width or height is missing or 0 and stores the
// size it finds; files that are missing or unreadable are counted, never an error. Database
// errors end the run.
Status backfill_dimensions(const std::filesystem::path& app_data_dir, const db::Connection& conn);

// Re-measures every live image whose file carries an EXIF orientation other than the identity,
// stores the upright size where it differs, and makes its thumbnail again (upright) when it has
// one. Runs without a decode permit: nothing else decodes this early. Database errors end the
// run.
Status repair_exif_orientation(const std::filesystem::path& app_data_dir,
                               const db::Connection& conn);

}  // namespace qn::startup_backfill
