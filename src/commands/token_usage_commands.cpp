#include "commands/token_usage_commands.h"

#include <algorithm>

#include "app/state.h"
#include "repositories/token_usage_repository.h"

namespace qn::commands {

Result<TokenUsageLog> record_token_usage(CommandContext& ctx, NewTokenUsageLog log) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return TokenUsageRepository::insert(*conn, log);
}

Result<TokenUsageSummary> get_token_usage_summary(CommandContext& ctx, OptionalText start_date,
                                                  OptionalText end_date, OptionalText model,
                                                  OptionalText feature, OptionalTexts providers) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return TokenUsageRepository::get_summary(
      *conn, {std::move(start_date), std::move(end_date), std::move(model), std::move(feature),
              std::move(providers)});
}

Result<std::vector<TokenUsageLog>> list_recent_token_usage(
    CommandContext& ctx, OptionalText start_date, OptionalText end_date, OptionalText feature,
    std::optional<uint32_t> limit, OptionalTexts providers) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return TokenUsageRepository::list_recent(
      *conn,
      {std::move(start_date), std::move(end_date), {}, std::move(feature), std::move(providers)},
      limit.value_or(DEFAULT_RECENT_USAGE_LIMIT));
}

Result<std::optional<TokenUsageLog>> get_latest_token_usage_for_image(CommandContext& ctx,
                                                                      std::string source_image_id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return TokenUsageRepository::get_latest_for_image(*conn, source_image_id);
}

Result<std::vector<FeatureUsageSummary>> get_token_usage_feature_breakdown(
    CommandContext& ctx, OptionalText start_date, OptionalText end_date, OptionalTexts providers) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return TokenUsageRepository::get_feature_breakdown(
      *conn, {std::move(start_date), std::move(end_date), {}, {}, std::move(providers)});
}

Result<std::vector<ModelUsageBreakdown>> get_token_usage_by_model(CommandContext& ctx,
                                                                  OptionalText start_date,
                                                                  OptionalText end_date,
                                                                  OptionalText feature,
                                                                  OptionalTexts providers) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return TokenUsageRepository::get_by_model(
      *conn,
      {std::move(start_date), std::move(end_date), {}, std::move(feature), std::move(providers)});
}

Result<uint32_t> clear_token_usage_logs(CommandContext& ctx) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_TRY(uint64_t removed, TokenUsageRepository::delete_all(*conn));
  return static_cast<uint32_t>(std::min<uint64_t>(removed, UINT32_MAX));
}

}  // namespace qn::commands
