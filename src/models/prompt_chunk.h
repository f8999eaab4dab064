// Prompt chunks of an analysed image and the tag aggregates built over them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace qn {

struct PromptChunk {
  std::string id;
  std::string source_image_id;
  std::string category;
  std::string text_en;
  double confidence = 0;
  std::string created_at;
  std::string local_updated_at;
  bool is_deleted = false;
  bool operator==(const PromptChunk&) const = default;
};

struct NewPromptChunk {
  std::string category;
  std::string text_en;
  double confidence = 0;
  bool operator==(const NewPromptChunk&) const = default;
};

struct PromptChunkTextUpdate {
  std::string id;
  std::string text_en;
  bool operator==(const PromptChunkTextUpdate&) const = default;
};

struct TagCatalogEntry {
  std::string tag_key;
  std::string tag_en;
  std::string category;
  int32_t count = 0;
  bool operator==(const TagCatalogEntry&) const = default;
};

struct TagInsightsExportRow {
  std::string tag_key;
  std::string tag_en;
  std::string category;
  int32_t count = 0;
  std::string first_seen;
  std::string last_seen;
  std::vector<std::string> persona_names;
  bool operator==(const TagInsightsExportRow&) const = default;
};

struct CooccurringTagEntry {
  std::string tag_key;
  std::string tag_en;
  std::string category;
  int32_t count = 0;
  int32_t percentage = 0;
  bool operator==(const CooccurringTagEntry&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<PromptChunk> {
  static constexpr const char* name = "PromptChunk";
  static constexpr const char* module = "models::prompt_chunk";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("id", &PromptChunk::id), field("sourceImageId", &PromptChunk::source_image_id),
      field("category", &PromptChunk::category), field("textEn", &PromptChunk::text_en),
      field("confidence", &PromptChunk::confidence), field("createdAt", &PromptChunk::created_at),
      field("localUpdatedAt", &PromptChunk::local_updated_at),
      field("isDeleted", &PromptChunk::is_deleted));
};

template <>
struct RecordInfo<NewPromptChunk> {
  static constexpr const char* name = "NewPromptChunk";
  static constexpr const char* module = "models::prompt_chunk";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(field("category", &NewPromptChunk::category),
                                                 field("textEn", &NewPromptChunk::text_en),
                                                 field("confidence", &NewPromptChunk::confidence));
};

template <>
struct RecordInfo<PromptChunkTextUpdate> {
  static constexpr const char* name = "PromptChunkTextUpdate";
  static constexpr const char* module = "models::prompt_chunk";
  static constexpr const char* doc =
      "One existing chunk's new text, for the append merge of a re-analysis.";
  static constexpr auto fields = std::make_tuple(field("id", &PromptChunkTextUpdate::id),
                                                 field("textEn", &PromptChunkTextUpdate::text_en));
};

template <>
struct RecordInfo<TagCatalogEntry> {
  static constexpr const char* name = "TagCatalogEntry";
  static constexpr const char* module = "models::prompt_chunk";
  static constexpr const char* doc =
      "One row of the tag catalogue: count is the number of distinct chunks holding the tag; "
      "tagEn and category come from the tag's first chunk.";
  static constexpr auto fields = std::make_tuple(
      field("tagKey", &TagCatalogEntry::tag_key), field("tagEn", &TagCatalogEntry::tag_en),
      field("category", &TagCatalogEntry::category), field("count", &TagCatalogEntry::count));
};

template <>
struct RecordInfo<TagInsightsExportRow> {
  static constexpr const char* name = "TagInsightsExportRow";
  static constexpr const char* module = "models::prompt_chunk";
  static constexpr const char* doc =
      "One row of the tag-insights CSV export: the catalogue row, when the tag was first and "
      "last seen (UTC \"YYYY-MM-DD HH:MM:SS\") and the sorted names of the personas using it.";
  static constexpr auto fields =
      std::make_tuple(field("tagKey", &TagInsightsExportRow::tag_key),
                      field("tagEn", &TagInsightsExportRow::tag_en),
                      field("category", &TagInsightsExportRow::category),
                      field("count", &TagInsightsExportRow::count),
                      field("firstSeen", &TagInsightsExportRow::first_seen),
                      field("lastSeen", &TagInsightsExportRow::last_seen),
                      field("personaNames", &TagInsightsExportRow::persona_names));
};

template <>
struct RecordInfo<CooccurringTagEntry> {
  static constexpr const char* name = "CooccurringTagEntry";
  static constexpr const char* module = "models::prompt_chunk";
  static constexpr const char* doc =
      "One row of the \"frequently paired with\" panel: count is an image count; percentage is "
      "that count as a whole percent of the selected tag's own image count.";
  static constexpr auto fields = std::make_tuple(
      field("tagKey", &CooccurringTagEntry::tag_key), field("tagEn", &CooccurringTagEntry::tag_en),
      field("category", &CooccurringTagEntry::category),
      field("count", &CooccurringTagEntry::count),
      field("percentage", &CooccurringTagEntry::percentage));
};
}  // namespace qn::codec
