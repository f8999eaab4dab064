// What an interrupted import leaves in the library's folders, removed at start-up on the
// migration connection before any command or background job runs: the hidden partial copies
// (images/<id>/.<id>.<ext>.tmp-<hex>, the same beside thumbnails), and the copies whose import
// was still in flight by its own mark (images/<id>/.<id>.importing) when no row was written.
// A whole picture that no row names is never removed: only its count is told.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::import_leftovers {

// Looks only into images/ and thumbnails/ when each is a real folder, and there only into real
// folders named as a stored path segment; links are never followed nor removed. In a folder it
// removes regular files named as a partial copy of its id; in an image folder holding an
// import's mark it removes the mark and, when no row (live or soft-deleted) has the id, the
// regular files named <id>.<ext> too. A folder without a row goes when that left it empty.
// Anything else stays. File errors are skipped; a database error ends the run. Says on standard
// error how many files it removed, and how many pictures it found without a row and kept; answers
// the latter.
Result<size_t> remove(const std::filesystem::path& app_data_dir, const db::Connection& conn);

// The sweep walks every item folder (tens of seconds on a cold disk at 100k images), and only a
// run that ended without closing normally can leave anything: a normal end leaves this mark,
// and the next start-up takes it and skips the sweep. A missing mark (a crash, a kill, an
// older build, a new folder) means sweep. A run whose clean-up failed to remove a file it made
// leaves no mark either.
inline constexpr const char* CLEAN_EXIT_MARK = ".clean-exit";
// Writes the mark into the app data directory; errors are ignored (the next start sweeps).
void mark_clean_exit(const std::filesystem::path& app_data_dir);
// Removes the mark; says whether it was there.
bool take_clean_exit_mark(const std::filesystem::path& app_data_dir);

}  // namespace qn::import_leftovers
