// The commands over the token usage log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "commands/command_context.h"
#include "models/token_usage.h"

namespace qn::commands {

using OptionalText = std::optional<std::string>;
using OptionalTexts = std::optional<std::vector<std::string>>;

// The page's list size when it names none.
inline constexpr uint32_t DEFAULT_RECENT_USAGE_LIMIT = 50;

Result<TokenUsageLog> record_token_usage(CommandContext& ctx, NewTokenUsageLog log);
Result<TokenUsageSummary> get_token_usage_summary(CommandContext& ctx, OptionalText start_date,
                                                  OptionalText end_date, OptionalText model,
                                                  OptionalText feature, OptionalTexts providers);
Result<std::vector<TokenUsageLog>> list_recent_token_usage(
    CommandContext& ctx, OptionalText start_date, OptionalText end_date, OptionalText feature,
    std::optional<uint32_t> limit, OptionalTexts providers);
Result<std::optional<TokenUsageLog>> get_latest_token_usage_for_image(CommandContext& ctx,
                                                                      std::string source_image_id);
Result<std::vector<FeatureUsageSummary>> get_token_usage_feature_breakdown(CommandContext& ctx,
                                                                           OptionalText start_date,
                                                                           OptionalText end_date,
                                                                           OptionalTexts providers);
Result<std::vector<ModelUsageBreakdown>> get_token_usage_by_model(CommandContext& ctx,
                                                                  OptionalText start_date,
                                                                  OptionalText end_date,
                                                                  OptionalText feature,
                                                                  OptionalTexts providers);
// Answers how many records went, the largest 32-bit value when more did.
Result<uint32_t> clear_token_usage_logs(CommandContext& ctx);

}  // namespace qn::commands
