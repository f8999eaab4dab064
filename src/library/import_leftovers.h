// What a crashed import leaves in the library's folders, removed at start-up on the migration
// connection before any command or background job runs: the hidden partial copies
// (images/<id>/.<id>.<ext>.tmp-<hex>, the same beside thumbnails), and the copies and
// thumbnails of ids that have no row at all (the row's transaction never committed).
#pragma once

#include <filesystem>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::import_leftovers {

// Looks only into images/ and thumbnails/ when each is a real folder, and there only into real
// folders named as a stored path segment; links are never followed nor removed. In a folder
// it removes regular files named as a partial copy of its id, and when no row (live or
// soft-deleted) has the id, the regular files named <id>.<ext> too, then the folder if that
// left it empty. Anything else stays. File errors are skipped; a database error ends the run.
// Says on standard error how many files it removed, when any.
Status remove(const std::filesystem::path& app_data_dir, const db::Connection& conn);

}  // namespace qn::import_leftovers
