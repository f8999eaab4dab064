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

// Rows the last INSERT, UPDATE or DELETE of the connection changed.
inline uint32_t changed_rows(const Connection& conn) {
  return static_cast<uint32_t>(conn.changes());
}

}  // namespace qn::db
