// The numbered schema scripts, compiled in from src/db/migrations/*.sql in file order.
#pragma once

#include <string>
#include <vector>

namespace qn::db {

struct MigrationScript {
  const char* name;
  const char* sql;
};

const std::vector<MigrationScript>& migration_scripts();

}  // namespace qn::db
