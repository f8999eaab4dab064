// A library as an older build left it, for tests that migrate one: a few rows of every kind the
// migrations since then move or rewrite.
#pragma once

#include <string>

#include "db/sqlite.h"

namespace qn::test {

// The schema version the seed is written at.
inline constexpr int OLDER_LIBRARY_VERSION = 2;

// Brings an empty database to `version` as an older build ran its steps, foreign keys off
// around them.
void migrate_as_older_build(const db::Connection& conn, int version);

// Brings an empty database to OLDER_LIBRARY_VERSION and fills it: a persona with two pictures
// (one soft-deleted) that still carry her id, the model's subject type inside one picture's
// metadata, and prompt text in a chunk. Later steps move these: the pictures' persona into
// mappings, the chunk's text into tag and full-text rows, the subject type into its column.
void seed_older_library(const db::Connection& conn);

// Checks that a database migrated from the seed holds what the steps made of it.
void expect_older_library_migrated(const db::Connection& conn, const std::string& at);

}  // namespace qn::test
