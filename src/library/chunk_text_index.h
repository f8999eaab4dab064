// The chunks' full-text index (prompt_chunks_fts, kept by the chunk table's triggers), checked
// at start-up and built again from the chunk rows when it is damaged. A damaged index fails every
// chunk save and every text search until it is rebuilt, and the rebuild SQLite itself offers goes
// through the damaged table, which may not even open; this one empties the index's own tables to
// a new index's state first.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::chunk_text_index {

// What is wrong with the index: none when it opens, answers a search and holds one row per
// chunk row; `thorough` also reads every page of it (a write, and about 0.4 s at 170k chunks).
// A failure to read the chunk rows themselves is the error.
Result<std::optional<std::string>> damage(const db::Connection& conn, bool thorough);

// Builds the index again from the chunk rows of the database at `path`, on connections of its
// own opened for it (one that met the damaged table may keep what it read of it). Answers how
// many chunk rows it holds.
Result<size_t> rebuild(const std::string& path);

// At start-up, before the pool: checks the index (when the schema has one; thoroughly after a
// run that did not end normally) and rebuilds it when it is damaged, saying so on standard error.
// Answers whether it rebuilt it. Never fails the start: a library whose index cannot be mended
// still opens, with its text search failing as before.
bool repair(const std::string& path, bool thorough);

}  // namespace qn::chunk_text_index
