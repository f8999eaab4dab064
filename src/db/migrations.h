// Brings a database to the current schema version, all pending steps in one transaction.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::db {

inline constexpr int SCHEMA_VERSION = 25;

struct MigrationStep {
  std::string name;
  std::string sql;
  bool foreign_key_check = false;
};

// Indexes that only speed reads up: they change no answer and no stored value, so they are
// not a schema step and the version stays. Created when missing after every migration run,
// also in a database that an earlier build brought to the current version.
//  - live chunks by id, carrying the image: maps tag rows and full-text matches to images
//    without visiting the chunk rows (the vault search's tag and text filters).
inline constexpr const char* ACCESS_INDEXES =
    "CREATE INDEX IF NOT EXISTS idx_prompt_chunks_id_live_image "
    "ON prompt_chunks(id, is_deleted, source_image_id);";

// The released steps in order; a step's position is the version it leaves behind.
std::vector<MigrationStep> migration_steps();

// Runs the pending steps with foreign-key enforcement off around them, and always
// switches enforcement back on; then creates the access indexes that are missing.
Status run_migrations(const Connection& conn);

// The runner itself, for tests that migrate to an intermediate version.
Status migrate_to(const Connection& conn, const std::vector<MigrationStep>& steps, int target);

}  // namespace qn::db
