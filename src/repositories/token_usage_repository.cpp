#include "repositories/token_usage_repository.h"

#include <climits>

#include "ids.h"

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
    c.sql += "?" + std::to_string(first_free + static_cast<int>(i));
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
Result<uint32_t> saturated_u32(const db::Row& row, int col) {
  QN_TRY(int64_t v, row.i64(col));
  if (v > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
  return row.u32(col);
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
  std::string id = ids::new_uuid_v4();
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
  QN_TRY(auto stmt,
         conn.prepare(std::string("SELECT feature, COUNT(*), "
                                  "COALESCE(SUM(total_tokens), 0) "
                                  "FROM token_usage_logs WHERE ") +
                      DATE_RANGE + providers.sql + " GROUP BY feature ORDER BY feature"));
  QN_CHECK(stmt.bind_all(f.start_date, f.end_date));
  QN_CHECK(bind_providers(stmt, providers, 3));
  return db::collect_rows(stmt, [](const db::Row& row) -> Result<FeatureUsageSummary> {
    FeatureUsageSummary s;
    QN_TRY(s.feature, row.text(0));
    QN_TRY(s.total_calls, saturated_u32(row, 1));
    QN_TRY(s.total_tokens, saturated_u32(row, 2));
    return s;
  });
}

Result<std::vector<ModelUsageBreakdown>> TokenUsageRepository::get_by_model(
    const db::Connection& conn, const TokenUsageFilter& f) {
  auto providers = provider_filter(f.providers, 4);
  QN_TRY(auto stmt,
         conn.prepare(std::string("SELECT provider, model_name, COUNT(*), "
                                  "COALESCE(SUM(prompt_tokens), 0), "
                                  "COALESCE(SUM(completion_tokens), 0), "
                                  "COALESCE(SUM(total_tokens), 0) FROM token_usage_logs WHERE ") +
                      DATE_RANGE + " AND (?3 IS NULL OR feature = ?3)" + providers.sql +
                      " GROUP BY provider, model_name "
                      "ORDER BY COALESCE(SUM(total_tokens), 0) DESC"));
  QN_CHECK(stmt.bind_all(f.start_date, f.end_date, f.feature));
  QN_CHECK(bind_providers(stmt, providers, 4));
  return db::collect_rows(stmt, [](const db::Row& row) -> Result<ModelUsageBreakdown> {
    ModelUsageBreakdown m;
    QN_TRY(m.provider, row.text(0));
    QN_TRY(m.model_name, row.text(1));
    QN_TRY(m.total_calls, saturated_u32(row, 2));
    QN_TRY(m.prompt_tokens, saturated_u32(row, 3));
    QN_TRY(m.completion_tokens, saturated_u32(row, 4));
    QN_TRY(m.total_tokens, saturated_u32(row, 5));
    return m;
  });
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
  QN_TRY(auto stmt, conn.prepare("DELETE FROM token_usage_logs"));
  QN_CHECK(stmt.exec());
  return static_cast<uint64_t>(conn.changes());
}

Result<uint64_t> TokenUsageRepository::prune_older_than(const db::Connection& conn, uint32_t days) {
  QN_TRY(auto stmt,
         conn.prepare("DELETE FROM token_usage_logs WHERE created_at < datetime('now', ?1)"));
  QN_CHECK(stmt.bind(1, "-" + std::to_string(days) + " days"));
  QN_CHECK(stmt.exec());
  return static_cast<uint64_t>(conn.changes());
}

}  // namespace qn
