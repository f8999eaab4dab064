// Placeholder until the image library lands with its repairs (the dimensions backfill and the
// EXIF orientation repair, each marked done under its app setting). No command can add an
// image before then, so there is nothing to repair; marking the repairs as done here would
// make the real ones skip databases that do need them, so nothing is written either.
#include "startup_repairs.h"

namespace qn {

Status run_startup_image_repairs(const std::filesystem::path&, const db::Connection&) { return {}; }

}  // namespace qn
