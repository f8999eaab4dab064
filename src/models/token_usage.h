// Token usage records of model calls and their summaries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.h"

namespace qn {

struct TokenUsageLog {
  std::string id;
  std::string provider;
  std::string model_name;
  std::string feature;
  std::optional<std::string> source_image_id;
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  uint32_t total_tokens = 0;
  std::optional<uint32_t> duration_ms;
  std::string created_at;
  bool operator==(const TokenUsageLog&) const = default;
};

struct NewTokenUsageLog {
  std::string provider;
  std::string model_name;
  std::string feature;
  std::optional<std::string> source_image_id;
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  uint32_t total_tokens = 0;
  std::optional<uint32_t> duration_ms;
  bool operator==(const NewTokenUsageLog&) const = default;
};

struct TokenUsageSummary {
  uint32_t total_calls = 0;
  uint32_t total_prompt_tokens = 0;
  uint32_t total_completion_tokens = 0;
  uint32_t total_tokens = 0;
  double avg_duration_ms = 0;
  bool operator==(const TokenUsageSummary&) const = default;
};

struct FeatureUsageSummary {
  std::string feature;
  uint32_t total_calls = 0;
  uint32_t total_tokens = 0;
  bool operator==(const FeatureUsageSummary&) const = default;
};

struct ModelUsageBreakdown {
  std::string provider;
  std::string model_name;
  uint32_t total_calls = 0;
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  uint32_t total_tokens = 0;
  bool operator==(const ModelUsageBreakdown&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<TokenUsageLog> {
  static constexpr const char* name = "TokenUsageLog";
  static constexpr const char* module = "models::token_usage";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("id", &TokenUsageLog::id), field("provider", &TokenUsageLog::provider),
      field("modelName", &TokenUsageLog::model_name), field("feature", &TokenUsageLog::feature),
      field("sourceImageId", &TokenUsageLog::source_image_id,
            "Set only for the feature \"decompose\"."),
      field("promptTokens", &TokenUsageLog::prompt_tokens),
      field("completionTokens", &TokenUsageLog::completion_tokens),
      field("totalTokens", &TokenUsageLog::total_tokens),
      field("durationMs", &TokenUsageLog::duration_ms),
      field("createdAt", &TokenUsageLog::created_at));
};

template <>
struct RecordInfo<NewTokenUsageLog> {
  static constexpr const char* name = "NewTokenUsageLog";
  static constexpr const char* module = "models::token_usage";
  static constexpr const char* doc = "";
  static constexpr auto fields =
      std::make_tuple(field("provider", &NewTokenUsageLog::provider),
                      field("modelName", &NewTokenUsageLog::model_name),
                      field("feature", &NewTokenUsageLog::feature),
                      field("sourceImageId", &NewTokenUsageLog::source_image_id),
                      field("promptTokens", &NewTokenUsageLog::prompt_tokens),
                      field("completionTokens", &NewTokenUsageLog::completion_tokens),
                      field("totalTokens", &NewTokenUsageLog::total_tokens),
                      field("durationMs", &NewTokenUsageLog::duration_ms));
};

template <>
struct RecordInfo<TokenUsageSummary> {
  static constexpr const char* name = "TokenUsageSummary";
  static constexpr const char* module = "models::token_usage";
  static constexpr const char* doc = "Usage totals from an aggregate query, never a stored row.";
  static constexpr auto fields =
      std::make_tuple(field("totalCalls", &TokenUsageSummary::total_calls),
                      field("totalPromptTokens", &TokenUsageSummary::total_prompt_tokens),
                      field("totalCompletionTokens", &TokenUsageSummary::total_completion_tokens),
                      field("totalTokens", &TokenUsageSummary::total_tokens),
                      field("avgDurationMs", &TokenUsageSummary::avg_duration_ms,
                            "0 when no matching row has a duration."));
};

template <>
struct RecordInfo<FeatureUsageSummary> {
  static constexpr const char* name = "FeatureUsageSummary";
  static constexpr const char* module = "models::token_usage";
  static constexpr const char* doc = "Usage of one feature in the filtered range.";
  static constexpr auto fields =
      std::make_tuple(field("feature", &FeatureUsageSummary::feature),
                      field("totalCalls", &FeatureUsageSummary::total_calls),
                      field("totalTokens", &FeatureUsageSummary::total_tokens));
};

template <>
struct RecordInfo<ModelUsageBreakdown> {
  static constexpr const char* name = "ModelUsageBreakdown";
  static constexpr const char* module = "models::token_usage";
  static constexpr const char* doc = "Usage of one pair of provider and model.";
  static constexpr auto fields =
      std::make_tuple(field("provider", &ModelUsageBreakdown::provider),
                      field("modelName", &ModelUsageBreakdown::model_name),
                      field("totalCalls", &ModelUsageBreakdown::total_calls),
                      field("promptTokens", &ModelUsageBreakdown::prompt_tokens),
                      field("completionTokens", &ModelUsageBreakdown::completion_tokens),
                      field("totalTokens", &ModelUsageBreakdown::total_tokens));
};
}  // namespace qn::codec
