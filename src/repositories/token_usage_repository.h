// The token usage log: one row per successful model call, never updated, pruned by age.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/token_usage.h"

namespace qn {

// Filters shared by the reading operations. A null bound is open; both bounds are inclusive
// and compare as UTC text "YYYY-MM-DD HH:MM:SS". No provider list matches every provider;
// an empty one matches none.
struct TokenUsageFilter {
  std::optional<std::string> start_date = std::nullopt;
  std::optional<std::string> end_date = std::nullopt;
  std::optional<std::string> model = std::nullopt;    // get_summary only
  std::optional<std::string> feature = std::nullopt;  // not get_feature_breakdown
  std::optional<std::vector<std::string>> providers = std::nullopt;
};

class TokenUsageRepository {
 public:
  // Stores the record under a new id and answers the stored row.
  static Result<TokenUsageLog> insert(const db::Connection& conn, const NewTokenUsageLog& log);

  // Sums above the 32-bit range answer the largest 32-bit value.
  static Result<TokenUsageSummary> get_summary(const db::Connection& conn,
                                               const TokenUsageFilter& filter);
  static Result<std::vector<FeatureUsageSummary>> get_feature_breakdown(
      const db::Connection& conn, const TokenUsageFilter& filter);
  // Largest total first.
  static Result<std::vector<ModelUsageBreakdown>> get_by_model(const db::Connection& conn,
                                                               const TokenUsageFilter& filter);
  // Newest first; records of the same second newest insert first.
  static Result<std::vector<TokenUsageLog>> list_recent(const db::Connection& conn,
                                                        const TokenUsageFilter& filter,
                                                        uint32_t limit);
  // The newest "decompose" record of the image; none when there is no such record.
  static Result<std::optional<TokenUsageLog>> get_latest_for_image(
      const db::Connection& conn, const std::string& source_image_id);

  // Both answer the number of rows removed.
  static Result<uint64_t> delete_all(const db::Connection& conn);
  // Removes the records created more than `days` days before now; one exactly at the
  // cut-off stays.
  static Result<uint64_t> prune_older_than(const db::Connection& conn, uint32_t days);
};

}  // namespace qn
