#include "repositories/token_usage_repository.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "base/uuid.h"
#include "db/best_effort.h"

namespace qn {

namespace {

constexpr const char* TOKEN_USAGE_COLUMNS =
    "id, provider, model_name, feature, source_image_id, prompt_tokens, completion_tokens, "
    "total_tokens, duration_ms, created_at";

constexpr const char* DATE_RANGE =
    "(?1 IS NULL OR created_at >= ?1) AND (?2 IS NULL OR created_at <= ?2)";

// The provider condition and the texts it binds, numbered from the first free placeholder.
struct ProviderClause {
  std::string sql;
  std::vector<std::string> params;
};

ProviderClause provider_filter(const std::optional<std::vector<std::string>>& providers,
                               int first_free) {
  if (!providers) return {};
  if (providers->empty()) return {" AND 1 = 0", {}};
  ProviderClause c;
  c.sql = " AND provider IN (";
  for (size_t i = 0; i < providers->size(); ++i) {
    if (i) c.sql += ", ";
    c.sql += '?';
    c.sql += std::to_string(first_free + static_cast<int>(i));
  }
  c.sql += ")";
  c.params = *providers;
  return c;
}

Status bind_providers(db::Statement& stmt, const ProviderClause& clause, int first_free) {
  for (size_t i = 0; i < clause.params.size(); ++i) {
    QN_CHECK(stmt.bind(first_free + static_cast<int>(i), clause.params[i]));
  }
  return {};
}

// Aggregates: a count or sum past the 32-bit range answers the largest 32-bit value, so a
// long-lived log never makes the usage screen fail.
Result<uint32_t> saturated(int64_t v) {
  if (v < 0) return AppError::database("Integer " + std::to_string(v) + " is out of range");
  return static_cast<uint32_t>(std::min<int64_t>(v, UINT32_MAX));
}

Result<uint32_t> saturated_u32(const db::Row& row, int col) {
  QN_TRY(int64_t v, row.i64(col));
  return saturated(v);
}

// Rows grouped by their leading text columns, with the row count and the sums of the integer
// columns after them, in the order the groups first appear. The database's GROUP BY sorts
// every row of the log to do this; a hash table of the few provider, model and feature
// groups does it in one pass.
struct UsageGroup {
  std::vector<std::string> keys;
  int64_t calls = 0;
  std::vector<int64_t> sums;
};

Result<std::vector<UsageGroup>> group_rows(db::Statement& stmt, int key_columns, int sum_columns) {
  std::vector<UsageGroup> groups;
  std::unordered_map<std::string, size_t> index;
  std::string key;
  for (;;) {
    QN_TRY(bool more, stmt.step());
    if (!more) break;
    db::Row row = stmt.row();
    key.clear();
    for (int c = 0; c < key_columns; ++c) {
      if (sqlite3_column_type(stmt.raw(), c) != SQLITE_TEXT) return row.text(c).error();
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.raw(), c));
      size_t size = static_cast<size_t>(sqlite3_column_bytes(stmt.raw(), c));
      key.append(reinterpret_cast<const char*>(&size), sizeof size);
      key.append(text, size);
    }
    auto [at, added] = index.try_emplace(key, groups.size());
    if (added) {
      UsageGroup g;
      for (int c = 0; c < key_columns; ++c) g.keys.push_back(*row.text(c));
      g.sums.assign(static_cast<size_t>(sum_columns), 0);
      groups.push_back(std::move(g));
    }
    UsageGroup& g = groups[at->second];
    ++g.calls;
    for (int c = 0; c < sum_columns; ++c) {
      if (row.is_null(key_columns + c)) continue;
      if (sqlite3_column_type(stmt.raw(), key_columns + c) != SQLITE_INTEGER) {
        return row.i64(key_columns + c).error();
      }
      int64_t v = sqlite3_column_int64(stmt.raw(), key_columns + c);
      int64_t& sum = g.sums[static_cast<size_t>(c)];
      if (__builtin_add_overflow(sum, v, &sum)) return AppError::database("integer overflow");
    }
  }
  stmt.reset();
  return groups;
}

Result<TokenUsageLog> map_row(const db::Row& row) {
  TokenUsageLog log;
  QN_TRY(log.id, row.text(0));
  QN_TRY(log.provider, row.text(1));
  QN_TRY(log.model_name, row.text(2));
  QN_TRY(log.feature, row.text(3));
  QN_TRY(log.source_image_id, row.opt_text(4));
  QN_TRY(log.prompt_tokens, row.u32(5));
  QN_TRY(log.completion_tokens, row.u32(6));
  QN_TRY(log.total_tokens, row.u32(7));
  if (!row.is_null(8)) {
    QN_TRY(uint32_t duration, row.u32(8));
    log.duration_ms = duration;
  }
  QN_TRY(log.created_at, row.text(9));
  return log;
}

// A whole-row query expected to give at most one row; no row is none, not an error.
Result<std::optional<TokenUsageLog>> query_one(db::Statement& stmt) {
  QN_TRY(auto rows, db::collect_rows(stmt, map_row));
  if (rows.empty()) return std::optional<TokenUsageLog>();
  return std::optional<TokenUsageLog>(std::move(rows.front()));
}

}  // namespace

Result<TokenUsageLog> TokenUsageRepository::insert(const db::Connection& conn,
                                                   const NewTokenUsageLog& log) {
  std::string id = new_uuid_v4();
  QN_TRY(auto ins, conn.prepare("INSERT INTO token_usage_logs (id, provider, model_name, "
                                "feature, source_image_id, prompt_tokens, completion_tokens, "
                                "total_tokens, duration_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                                "?7, ?8, ?9)"));
  QN_CHECK(ins.bind_all(id, log.provider, log.model_name, log.feature, log.source_image_id,
                        log.prompt_tokens, log.completion_tokens, log.total_tokens,
                        log.duration_ms));
  QN_CHECK(ins.exec());
  QN_TRY(auto read, conn.prepare(std::string("SELECT ") + TOKEN_USAGE_COLUMNS +
                                 " FROM token_usage_logs WHERE id = ?1"));
  QN_CHECK(read.bind(1, id));
  QN_TRY(auto stored, query_one(read));
  if (!stored) return AppError::not_found("token_usage_log " + id + " not found after insert");
  return std::move(*stored);
}

Result<TokenUsageSummary> TokenUsageRepository::get_summary(const db::Connection& conn,
                                                            const TokenUsageFilter& f) {
  auto providers = provider_filter(f.providers, 5);
  QN_TRY(auto stmt,
         conn.prepare(std::string("SELECT COUNT(*), COALESCE(SUM(prompt_tokens), 0), "
                                  "COALESCE(SUM(completion_tokens), 0), "
                                  "COALESCE(SUM(total_tokens), 0), AVG(duration_ms) "
                                  "FROM token_usage_logs WHERE ") +
                      DATE_RANGE +
                      " AND (?3 IS NULL OR model_name = ?3) AND (?4 IS NULL OR feature = ?4)" +
                      providers.sql));
  QN_CHECK(stmt.bind_all(f.start_date, f.end_date, f.model, f.feature));
  QN_CHECK(bind_providers(stmt, providers, 5));
  QN_TRY(auto rows, db::collect_rows(stmt, [](const db::Row& row) -> Result<TokenUsageSummary> {
           TokenUsageSummary s;
           QN_TRY(s.total_calls, saturated_u32(row, 0));
           QN_TRY(s.total_prompt_tokens, saturated_u32(row, 1));
           QN_TRY(s.total_completion_tokens, saturated_u32(row, 2));
           QN_TRY(s.total_tokens, saturated_u32(row, 3));
           QN_TRY(auto avg, row.opt_f64(4));
           s.avg_duration_ms = avg.value_or(0.0);
           return s;
         }));
  if (rows.empty()) return AppError::database("Query returned no rows");
  return rows.front();
}

Result<std::vector<FeatureUsageSummary>> TokenUsageRepository::get_feature_breakdown(
    const db::Connection& conn, const TokenUsageFilter& f) {
  auto providers = provider_filter(f.providers, 3);
  QN_TRY(auto stmt, conn.prepare(std::string("SELECT feature, total_tokens FROM "
                                             "token_usage_logs WHERE ") +
                                 DATE_RANGE + providers.sql));
  QN_CHECK(stmt.bind_all(f.start_date, f.end_date));
  QN_CHECK(bind_providers(stmt, providers, 3));
  QN_TRY(auto groups, group_rows(stmt, 1, 1));
  // By feature, in byte order.
  std::sort(groups.begin(), groups.end(),
            [](const UsageGroup& a, const UsageGroup& b) { return a.keys[0] < b.keys[0]; });
  std::vector<FeatureUsageSummary> out;
  for (auto& g : groups) {
    FeatureUsageSummary s{std::move(g.keys[0])};
    QN_TRY(s.total_calls, saturated(g.calls));
    QN_TRY(s.total_tokens, saturated(g.sums[0]));
    out.push_back(std::move(s));
  }
  return out;
}

Result<std::vector<ModelUsageBreakdown>> TokenUsageRepository::get_by_model(
    const db::Connection& conn, const TokenUsageFilter& f) {
  auto providers = provider_filter(f.providers, 4);
  QN_TRY(auto stmt, conn.prepare(std::string("SELECT provider, model_name, prompt_tokens, "
                                             "completion_tokens, total_tokens FROM "
                                             "token_usage_logs WHERE ") +
                                 DATE_RANGE + " AND (?3 IS NULL OR feature = ?3)" + providers.sql));
  QN_CHECK(stmt.bind_all(f.start_date, f.end_date, f.feature));
  QN_CHECK(bind_providers(stmt, providers, 4));
  QN_TRY(auto groups, group_rows(stmt, 2, 3));
  // Largest total first; equal totals keep no particular order.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const UsageGroup& a, const UsageGroup& b) { return a.sums[2] > b.sums[2]; });
  std::vector<ModelUsageBreakdown> out;
  for (auto& g : groups) {
    ModelUsageBreakdown m{std::move(g.keys[0]), std::move(g.keys[1])};
    QN_TRY(m.total_calls, saturated(g.calls));
    QN_TRY(m.prompt_tokens, saturated(g.sums[0]));
    QN_TRY(m.completion_tokens, saturated(g.sums[1]));
    QN_TRY(m.total_tokens, saturated(g.sums[2]));
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<TokenUsageLog>> TokenUsageRepository::list_recent(const db::Connection& conn,
                                                                     const TokenUsageFilter& f,
                                                                     uint32_t limit) {
  auto providers = provider_filter(f.providers, 5);
  QN_TRY(auto stmt, conn.prepare(std::string("SELECT ") + TOKEN_USAGE_COLUMNS +
                                 " FROM token_usage_logs WHERE " + DATE_RANGE +
                                 " AND (?3 IS NULL OR feature = ?3)" + providers.sql +
                                 " ORDER BY created_at DESC, rowid DESC LIMIT ?4"));
  QN_CHECK(stmt.bind_all(f.start_date, f.end_date, f.feature, limit));
  QN_CHECK(bind_providers(stmt, providers, 5));
  return db::collect_rows(stmt, map_row);
}

Result<std::optional<TokenUsageLog>> TokenUsageRepository::get_latest_for_image(
    const db::Connection& conn, const std::string& source_image_id) {
  QN_TRY(auto stmt, conn.prepare(std::string("SELECT ") + TOKEN_USAGE_COLUMNS +
                                 " FROM token_usage_logs WHERE source_image_id = ?1 AND "
                                 "feature = 'decompose' ORDER BY created_at DESC, rowid DESC "
                                 "LIMIT 1"));
  QN_CHECK(stmt.bind(1, source_image_id));
  return query_one(stmt);
}

Result<uint64_t> TokenUsageRepository::delete_all(const db::Connection& conn) {
  // With foreign keys enforced, the database deletes from a table that has one row by row,
  // maintaining three indexes: seconds for a large log. Removing usage records breaks no
  // reference (nothing refers to them), so enforcement is switched off for the statement,
  // which then empties the table at once; and freed pages are not zeroed one by one, only
  // the content of the pages that are written anyway. Both switches act on this connection,
  // outside a transaction, and are put back before it returns to the pool.
  struct Settings {
    const db::Connection& conn;
    int64_t secure_delete = -1, foreign_keys = -1;
    ~Settings() {
      if (secure_delete >= 0) {
        db::exec_best_effort(conn, "PRAGMA secure_delete = " + std::to_string(secure_delete));
      }
      if (foreign_keys >= 0) {
        db::exec_best_effort(conn, "PRAGMA foreign_keys = " + std::to_string(foreign_keys));
      }
    }
  } settings{conn};
  if (!conn.in_transaction()) {
    QN_TRY(int64_t foreign_keys, conn.query_i64("PRAGMA foreign_keys"));
    QN_TRY(int64_t secure_delete, conn.query_i64("PRAGMA secure_delete"));
    settings.foreign_keys = foreign_keys;
    QN_CHECK(conn.exec("PRAGMA foreign_keys = OFF"));
    settings.secure_delete = secure_delete;
    QN_CHECK(conn.exec("PRAGMA secure_delete = FAST"));
  }
  QN_TRY(auto stmt, conn.prepare("DELETE FROM token_usage_logs"));
  QN_CHECK(stmt.exec());
  return static_cast<uint64_t>(conn.changes());
}

Result<uint64_t> TokenUsageRepository::prune_older_than(const db::Connection& conn, uint32_t days) {
  QN_TRY(auto stmt,
         conn.prepare("DELETE FROM token_usage_logs WHERE created_at < datetime('now', ?1)"));
  std::string modifier = std::to_string(days);
  modifier.insert(0, 1, '-');
  modifier += " days";
  QN_CHECK(stmt.bind(1, modifier));
  QN_CHECK(stmt.exec());
  return static_cast<uint64_t>(conn.changes());
}

}  // namespace qn
