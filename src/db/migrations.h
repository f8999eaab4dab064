// Brings a database to the current schema version, all pending steps in one transaction.
#pragma once

#include <string>
#include <vector>

#include "db/sqlite.h"
#include "error.h"

namespace qn::db {

inline constexpr int SCHEMA_VERSION = 25;

struct MigrationStep {
  std::string name;
  std::string sql;
  bool foreign_key_check = false;
};

// The released steps in order; a step's position is the version it leaves behind.
std::vector<MigrationStep> migration_steps();

// Runs the pending steps with foreign-key enforcement off around them, and always
// switches enforcement back on.
Status run_migrations(const Connection& conn);

// The runner itself, for tests that migrate to an intermediate version.
Status migrate_to(const Connection& conn, const std::vector<MigrationStep>& steps, int target);

}  // namespace qn::db
