// Tag translations, their status listing and their sync form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.h"

namespace qn {

struct TagTranslation {
  std::string tag_en;
  std::string language;
  std::string translated_text;
  std::string source;
  std::string created_at;
  bool operator==(const TagTranslation&) const = default;
};

struct NewTagTranslation {
  std::string tag_en;
  std::string language;
  std::string translated_text;
  std::string source;
  bool operator==(const NewTagTranslation&) const = default;
};

struct UntranslatedTagBacklog {
  std::vector<std::string> tag_keys;
  int32_t total = 0;
  bool operator==(const UntranslatedTagBacklog&) const = default;
};

struct TagTranslationStatusRow {
  std::string tag_key;
  std::string tag_en;
  std::optional<std::string> translated_text;
  std::optional<std::string> source;
  std::string status;
  std::optional<std::string> previous_text;
  bool operator==(const TagTranslationStatusRow&) const = default;
};

struct TagTranslationStatusPage {
  std::vector<TagTranslationStatusRow> rows;
  int32_t total = 0;
  bool operator==(const TagTranslationStatusPage&) const = default;
};

struct TagTranslationBundleRow {
  std::string tag_en;
  std::string language;
  std::string translated_text;
  std::string source;
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> previous_text;
  std::optional<std::string> previous_source;
  std::string local_updated_at;
  bool is_deleted = false;
  bool operator==(const TagTranslationBundleRow&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<TagTranslation> {
  static constexpr const char* name = "TagTranslation";
  static constexpr const char* module = "models::tag_translation";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("tagEn", &TagTranslation::tag_en), field("language", &TagTranslation::language),
      field("translatedText", &TagTranslation::translated_text),
      field("source", &TagTranslation::source), field("createdAt", &TagTranslation::created_at));
};

template <>
struct RecordInfo<NewTagTranslation> {
  static constexpr const char* name = "NewTagTranslation";
  static constexpr const char* module = "models::tag_translation";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("tagEn", &NewTagTranslation::tag_en), field("language", &NewTagTranslation::language),
      field("translatedText", &NewTagTranslation::translated_text),
      field("source", &NewTagTranslation::source));
};

template <>
struct RecordInfo<UntranslatedTagBacklog> {
  static constexpr const char* name = "UntranslatedTagBacklog";
  static constexpr const char* module = "models::tag_translation";
  static constexpr const char* doc =
      "One page of the background translation backlog and how many untranslated tags there "
      "are in all.";
  static constexpr auto fields =
      std::make_tuple(field("tagKeys", &UntranslatedTagBacklog::tag_keys),
                      field("total", &UntranslatedTagBacklog::total));
};

template <>
struct RecordInfo<TagTranslationStatusRow> {
  static constexpr const char* name = "TagTranslationStatusRow";
  static constexpr const char* module = "models::tag_translation";
  static constexpr const char* doc =
      "One row of the translation page's tag list: a tag on a live chunk and where it stands "
      "for one language.";
  static constexpr auto fields = std::make_tuple(
      field("tagKey", &TagTranslationStatusRow::tag_key),
      field("tagEn", &TagTranslationStatusRow::tag_en, "The first-seen display casing."),
      field("translatedText", &TagTranslationStatusRow::translated_text,
            "Null while untranslated."),
      field("source", &TagTranslationStatusRow::source,
            "\"cloud\", \"local_llm\", \"dictionary\" or \"manual\"; null while untranslated."),
      field("status", &TagTranslationStatusRow::status,
            "\"processing\", \"pending\" or \"completed\"."),
      field("previousText", &TagTranslationStatusRow::previous_text,
            "On a manual row, the automatic translation it replaced."));
};

template <>
struct RecordInfo<TagTranslationStatusPage> {
  static constexpr const char* name = "TagTranslationStatusPage";
  static constexpr const char* module = "models::tag_translation";
  static constexpr const char* doc = "";
  static constexpr auto fields =
      std::make_tuple(field("rows", &TagTranslationStatusPage::rows),
                      field("total", &TagTranslationStatusPage::total,
                            "The rows matching the search, across all pages."));
};

template <>
struct RecordInfo<TagTranslationBundleRow> {
  static constexpr const char* name = "TagTranslationBundleRow";
  static constexpr const char* module = "models::tag_translation";
  static constexpr const char* doc =
      "One translation as the sync bundle carries it, tombstones included.";
  static constexpr auto fields =
      std::make_tuple(field("tagEn", &TagTranslationBundleRow::tag_en),
                      field("language", &TagTranslationBundleRow::language),
                      field("translatedText", &TagTranslationBundleRow::translated_text),
                      field("source", &TagTranslationBundleRow::source),
                      field("createdAt", &TagTranslationBundleRow::created_at),
                      field("updatedAt", &TagTranslationBundleRow::updated_at, LEAVE_OFF),
                      field("previousText", &TagTranslationBundleRow::previous_text, LEAVE_OFF),
                      field("previousSource", &TagTranslationBundleRow::previous_source, LEAVE_OFF),
                      field("localUpdatedAt", &TagTranslationBundleRow::local_updated_at),
                      field("isDeleted", &TagTranslationBundleRow::is_deleted));
};
}  // namespace qn::codec
