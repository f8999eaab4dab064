// One-statement helpers the stores share: prepare, bind every argument from ?1, run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace qn::db {

// Runs a statement to its end, ignoring rows.
template <typename... Args>
Status execute(const Connection& conn, std::string_view sql, const Args&... args) {
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(stmt.bind_all(args...));
  return stmt.exec();
}

// The integer in the first column of the first row (a COUNT(*)); a query without rows fails.
template <typename... Args>
Result<int64_t> query_count(const Connection& conn, std::string_view sql, const Args&... args) {
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(stmt.bind_all(args...));
  QN_TRY(bool has, stmt.step());
  if (!has) return AppError::database("Query returned no rows");
  return stmt.row().i64(0);
}

// The first row of a bound statement through the mapper, or none when there is no row.
template <typename Mapper>
auto first_row(Statement& stmt, Mapper&& map) -> Result<
    std::optional<typename ResultValue<decltype(map(std::declval<const Row&>()))>::type>> {
  using T = typename ResultValue<decltype(map(std::declval<const Row&>()))>::type;
  QN_TRY(bool has, stmt.step());
  if (!has) return std::optional<T>();
  QN_TRY(T value, map(stmt.row()));
  return std::optional<T>(std::move(value));
}

// A LIKE pattern that finds `needle` anywhere, its characters taken literally: every \, % and _
// carries the escape character, so the pattern goes with LIKE_ESCAPE.
inline constexpr const char* LIKE_ESCAPE = " ESCAPE '\\'";
inline std::string like_contains_pattern(std::string_view needle) {
  std::string out = "%";
  for (char c : needle) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out + "%";
}

// "VALUES (?1, ?2, …, ?n)": the rows part of a one-row INSERT.
inline std::string values_placeholders(int n) {
  std::string out = "VALUES (";
  for (int i = 1; i <= n; ++i) out += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return out + ")";
}

// Rows staged on one connection before a merge: a temporary table "temp.<name>" of the columns
// seq (the staging order) and c1 … c<columns>, which takes no lock on the main database.
inline Status create_staged_table(const Connection& conn, std::string_view name, int columns) {
  std::string sql = "DROP TABLE IF EXISTS temp." + std::string(name) + "; CREATE TEMP TABLE " +
                    std::string(name) + " (seq INTEGER PRIMARY KEY";
  for (int i = 1; i <= columns; ++i) sql += ", c" + std::to_string(i);
  return conn.exec(sql + ");");
}
// An index on c1 of a staged table, made once its rows are in (one sort, not a tree grown row
// by row).
inline Status index_staged_table(const Connection& conn, std::string_view name) {
  return conn.exec("CREATE INDEX temp." + std::string(name) + "_c1 ON " + std::string(name) +
                   " (c1)");
}
// Stages one row: its values bound as ?1 … ?<columns>.
inline std::string staged_insert_sql(std::string_view name, int columns) {
  return "INSERT INTO temp." + std::string(name) + " (c1" +
         [&] {
           std::string more;
           for (int i = 2; i <= columns; ++i) more += ", c" + std::to_string(i);
           return more;
         }() +
         ") " + values_placeholders(columns);
}
// The staged rows in staging order, as the rows of an INSERT (the WHERE keeps an upsert's
// ON CONFLICT from reading as a join's).
inline std::string staged_rows_sql(std::string_view name, int columns) {
  std::string sql = "SELECT c1";
  for (int i = 2; i <= columns; ++i) sql += ", c" + std::to_string(i);
  return sql + " FROM temp." + std::string(name) + " WHERE true ORDER BY seq";
}

// Rows the last INSERT, UPDATE or DELETE of the connection changed.
inline uint32_t changed_rows(const Connection& conn) {
  return static_cast<uint32_t>(conn.changes());
}

}  // namespace qn::db
