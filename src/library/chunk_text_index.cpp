#include "library/chunk_text_index.h"

#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "db/best_effort.h"
#include "db/connection.h"
#include "db/migrations.h"

namespace qn::chunk_text_index {

namespace {

constexpr const char* TABLE = "prompt_chunks_fts";
// The index's form, as the schema made it; a new empty one of the same form lends its tables'
// form and first rows.
constexpr const char* FRESH = "qn_fresh_chunk_fts";
constexpr const char* FORM = "USING fts5(chunk_id UNINDEXED, text_en)";

Result<db::Connection> open(const std::string& path) {
  QN_TRY(auto conn, db::Connection::open(path));
  QN_CHECK(conn.exec(db::CONNECTION_SETUP_SCRIPT));
  return conn;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

// Empties the index's own tables to what a new index holds, without opening the index (it may
// not open). A table of it that is missing is made again in its form.
Status reset_tables(const db::Connection& conn) {
  QN_CHECK(conn.exec(std::string("DROP TABLE IF EXISTS temp.") + FRESH +
                     "; CREATE VIRTUAL TABLE temp." + FRESH + " " + FORM));
  std::vector<std::pair<std::string, std::string>> tables;  // suffix, its CREATE statement
  {
    QN_TRY(auto stmt, conn.prepare("SELECT substr(name, ?1 + 1), sql FROM temp.sqlite_master "
                                   "WHERE type = 'table' AND substr(name, 1, ?1) = ?2"));
    const std::string prefix = std::string(FRESH) + "_";
    QN_CHECK(stmt.bind(1, static_cast<int64_t>(prefix.size())));
    QN_CHECK(stmt.bind(2, prefix));
    for (;;) {
      QN_TRY(bool row, stmt.step());
      if (!row) break;
      QN_TRY(auto suffix, stmt.row().text(0));
      QN_TRY(auto sql, stmt.row().text(1));
      tables.emplace_back(std::move(suffix), std::move(sql));
    }
  }
  if (tables.empty()) return AppError::database("the full-text module made no tables");
  QN_CHECK(conn.exec("BEGIN IMMEDIATE"));
  Status done = [&]() -> Status {
    for (const auto& [suffix, sql] : tables) {
      const std::string own = std::string(TABLE) + "_" + suffix;
      const std::string fresh = std::string(FRESH) + "_" + suffix;
      QN_TRY(auto stmt, conn.prepare("SELECT count(*) FROM main.sqlite_master WHERE type = "
                                     "'table' AND name = ?1"));
      QN_CHECK(stmt.bind(1, own));
      QN_TRY(bool row, stmt.step());
      QN_TRY(int64_t present, row ? stmt.row().i64(0) : Result<int64_t>(0));
      if (present > 0) {
        QN_CHECK(conn.exec("DELETE FROM main." + quoted(own)));
      } else {
        // "CREATE TABLE 'qn_fresh_chunk_fts_data'(…)": the same, in the main schema under the
        // index's name.
        constexpr std::string_view HEAD = "CREATE TABLE ";
        const size_t at = sql.find(FRESH);
        if (!sql.starts_with(HEAD) || at == std::string::npos) {
          return AppError::database("a full-text table of an unknown form: " + sql);
        }
        std::string create = sql;
        create.replace(at, std::string_view(FRESH).size(), TABLE);
        create.insert(HEAD.size(), "main.");
        QN_CHECK(conn.exec(create));
      }
      QN_CHECK(
          conn.exec("INSERT INTO main." + quoted(own) + " SELECT * FROM temp." + quoted(fresh)));
    }
    return conn.exec("COMMIT");
  }();
  if (!done.ok()) db::exec_best_effort(conn, "ROLLBACK");
  db::exec_best_effort(conn, std::string("DROP TABLE IF EXISTS temp.") + FRESH);
  return done;
}

// What a failed read of the index tells: damage, or nothing when the library was locked by
// another program (the check then fails, and the index is left as it is).
Result<std::optional<std::string>> found_damage(const AppError& failure) {
  const int code = failure.sqlite_code() & 0xff;
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) return failure;
  return std::optional<std::string>(failure.detail());
}

}  // namespace

Result<std::optional<std::string>> damage(const db::Connection& conn, bool thorough) {
  // Its settings or its structure lost, the table does not even open; damaged pages of its
  // index fail the search.
  auto search = conn.prepare(std::string("SELECT rowid FROM ") + TABLE + " WHERE " + TABLE +
                             " MATCH 'quillnook' LIMIT 1");
  if (!search.ok()) return found_damage(search.error());
  if (auto found = search->step(); !found.ok()) return found_damage(found.error());
  // The triggers keep one full-text row for each chunk row: its stored text and its sizes.
  QN_TRY(int64_t chunks, conn.query_i64("SELECT count(*) FROM prompt_chunks"));
  for (const char* part : {"_content", "_docsize"}) {
    auto rows = conn.query_i64(std::string("SELECT count(*) FROM ") + TABLE + part);
    if (!rows.ok()) return found_damage(rows.error());
    if (*rows != chunks) {
      return std::optional<std::string>(std::string(TABLE) + part + " holds " +
                                        std::to_string(*rows) + " rows for " +
                                        std::to_string(chunks) + " chunks");
    }
  }
  if (thorough) {
    // Every page of the index read and held against the stored texts.
    Status checked = conn.exec(std::string("INSERT INTO ") + TABLE + " (" + TABLE +
                               ") VALUES ('integrity-check')");
    if (!checked.ok()) return found_damage(checked.error());
  }
  return std::optional<std::string>();
}

Result<size_t> rebuild(const std::string& path) {
  {
    QN_TRY(auto conn, open(path));
    QN_CHECK(reset_tables(conn));
  }
  // A connection that has not met the damaged table: it opens the index as it now stands.
  QN_TRY(auto conn, open(path));
  QN_CHECK(conn.exec("BEGIN IMMEDIATE"));
  Status filled = conn.exec(std::string("INSERT INTO ") + TABLE +
                            " (rowid, chunk_id, text_en) SELECT rowid, id, text_en FROM "
                            "prompt_chunks");
  if (filled.ok()) filled = conn.exec("COMMIT");
  if (!filled.ok()) {
    db::exec_best_effort(conn, "ROLLBACK");
    return filled.error();
  }
  QN_TRY(int64_t chunks, conn.query_i64("SELECT count(*) FROM prompt_chunks"));
  return static_cast<size_t>(chunks);
}

bool repair(const std::string& path, bool thorough) {
  std::optional<std::string> found;
  {
    auto conn = open(path);
    // A file that is no database, or a schema from before the index: nothing to check here (the
    // pool reports the file; the migrations make the index).
    if (!conn.ok()) return false;
    // A schema a newer build wrote: the migrations refuse it, and its index, whatever form that
    // build gave it, is not this one's to rebuild.
    auto version = conn->query_i64("PRAGMA user_version");
    if (!version.ok() || *version > db::SCHEMA_VERSION) return false;
    auto has_index = conn->query_i64(
        std::string("SELECT count(*) FROM sqlite_master WHERE name = '") + TABLE + "'");
    if (!has_index.ok() || *has_index == 0) return false;
    auto checked = damage(*conn, thorough);
    if (!checked.ok()) {
      std::fprintf(stderr, "[startup] the text search index could not be checked: %s\n",
                   checked.error().text().c_str());
      return false;
    }
    found = std::move(checked).value();
  }
  if (!found) return false;
  auto rebuilt = rebuild(path);
  if (!rebuilt.ok()) {
    std::fprintf(stderr,
                 "[startup] the text search index is damaged (%s) and could not be rebuilt: %s\n",
                 found->c_str(), rebuilt.error().text().c_str());
    return false;
  }
  std::fprintf(stderr,
               "[startup] the text search index was damaged (%s); rebuilt from %zu chunk(s)\n",
               found->c_str(), *rebuilt);
  return true;
}

}  // namespace qn::chunk_text_index
