#include "db/migrations.h"

#include "db/best_effort.h"
#include "db/migration_scripts.h"

namespace qn::db {

std::vector<MigrationStep> migration_steps() {
  std::vector<MigrationStep> steps;
  for (const auto& s : migration_scripts()) {
    // Step 3 rebuilds source_images, so the whole database is checked after it.
    bool fk = std::string(s.name) == "0003_persona_source_image_mappings";
    steps.push_back({s.name, s.sql, fk});
  }
  return steps;
}

namespace {

// Runner failures carry their own text, shown after "migration error: ".
Result<std::string> foreign_key_violations(const Connection& conn) {
  QN_TRY(auto stmt, conn.prepare("SELECT * FROM pragma_foreign_key_check"));
  std::string found;
  for (;;) {
    QN_TRY(bool more, stmt.step());
    if (!more) break;
    auto row = stmt.row();
    std::string line;
    for (int i = 0; i < row.column_count(); ++i) {
      if (i) line += "|";
      const unsigned char* t = sqlite3_column_text(stmt.raw(), i);
      line += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    if (!found.empty()) found += ", ";
    found += line;
  }
  return found;
}

Status run_steps(const Connection& conn, const std::vector<MigrationStep>& steps, int from,
                 int target) {
  for (int v = from + 1; v <= target; ++v) {
    const MigrationStep& step = steps[static_cast<size_t>(v - 1)];
    auto st = conn.exec(step.sql);
    if (!st) return AppError::migration(step.name + ": " + st.error().detail());
    if (step.foreign_key_check) {
      auto bad = foreign_key_violations(conn);
      if (!bad) return AppError::migration(step.name + ": " + bad.error().detail());
      if (!bad->empty())
        return AppError::migration(step.name + ": foreign key check failed: " + *bad);
    }
  }
  auto st = conn.exec("PRAGMA user_version = " + std::to_string(target));
  if (!st) return AppError::migration(st.error().detail());
  return {};
}

}  // namespace

Status migrate_to(const Connection& conn, const std::vector<MigrationStep>& steps, int target) {
  auto version = conn.query_i64("PRAGMA user_version");
  if (!version) return AppError::migration("reading user_version: " + version.error().detail());
  int64_t current = *version;
  int64_t latest = static_cast<int64_t>(steps.size());
  if (current < 0) {
    return AppError::migration("invalid user_version " + std::to_string(current));
  }
  if (current > latest) {
    return AppError::migration("database version " + std::to_string(current) +
                               " is newer than this program's " + std::to_string(latest));
  }
  if (current >= target) return {};

  auto begin = conn.exec("BEGIN DEFERRED");
  if (!begin) return AppError::migration(begin.error().detail());
  auto st = run_steps(conn, steps, static_cast<int>(current), target);
  if (st) {
    auto commit = conn.exec("COMMIT");
    if (!commit) st = AppError::migration(commit.error().detail());
  }
  if (!st && conn.in_transaction()) db::roll_back(conn);
  return st;
}

Status run_migrations(const Connection& conn) {
  auto steps = migration_steps();
  // SQLite ignores this pragma inside a transaction, and step 3 must not cascade.
  QN_CHECK(conn.exec("PRAGMA foreign_keys = OFF;"));
  auto outcome = migrate_to(conn, steps, static_cast<int>(steps.size()));
  QN_CHECK(conn.exec("PRAGMA foreign_keys = ON;"));
  if (!outcome) return outcome;
  auto indexed = conn.exec(ACCESS_INDEXES);
  if (!indexed) return AppError::migration("access indexes: " + indexed.error().detail());
  return {};
}

}  // namespace qn::db
