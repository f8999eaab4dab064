// Source images of the library, the vault search and the delete-impact summary.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"

namespace qn {

// The fixed id of the built-in demo card; that row, its chunks and its mappings never sync.
inline constexpr std::string_view DEMO_SEED_ID = "5eed5eed-0000-4000-8000-7175696c6e6b";
// Who set an image's subject type last. A model's answer never replaces the user's choice.
inline constexpr std::string_view SUBJECT_TYPE_SOURCE_MODEL = "model";
inline constexpr std::string_view SUBJECT_TYPE_SOURCE_MANUAL = "manual";
// The subject-type filter entry that matches images never classified.
inline constexpr std::string_view UNCLASSIFIED = "UNCLASSIFIED";

struct SourceImage {
  std::string id;
  std::string image_local_path;
  std::optional<std::string> thumbnail_local_path;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
  std::optional<uint32_t> file_size_bytes;
  std::optional<std::string> original_name;
  std::optional<std::string> metadata;
  std::optional<std::string> subject_type;
  std::optional<std::string> subject_type_source;
  std::string created_at;
  std::string local_updated_at;
  bool is_deleted = false;
  bool is_demo = false;
  bool operator==(const SourceImage&) const = default;
};

struct SourceImageDeleteImpact {
  std::vector<std::string> mapped_persona_names;
  int32_t chunk_count = 0;
  bool operator==(const SourceImageDeleteImpact&) const = default;
};

struct VaultSearchInput {
  std::optional<std::string> persona_id;
  bool unmapped_only = false;
  std::vector<std::string> tags;
  std::string match_mode;
  std::optional<std::string> query;
  std::vector<std::string> subject_types;
  std::optional<std::string> cursor;
  uint32_t limit = 0;
  bool operator==(const VaultSearchInput&) const = default;
};

struct VaultSearchPage {
  std::vector<SourceImage> items;
  uint32_t total_count = 0;
  std::optional<std::string> next_cursor;
  std::map<std::string, std::vector<std::string>> tags_by_image_id;
  bool operator==(const VaultSearchPage&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<SourceImage> {
  static constexpr const char* name = "SourceImage";
  static constexpr const char* module = "models::source_image";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("id", &SourceImage::id), field("imageLocalPath", &SourceImage::image_local_path),
      field("thumbnailLocalPath", &SourceImage::thumbnail_local_path,
            "The thumbnail, or for a picture whose data turned out damaged when its thumbnail "
            "was made, the mark its thumbnail job left (a path ending in \".damaged\")."),
      field("width", &SourceImage::width), field("height", &SourceImage::height),
      field("fileSizeBytes", &SourceImage::file_size_bytes),
      field("originalName", &SourceImage::original_name), field("metadata", &SourceImage::metadata),
      field("subjectType", &SourceImage::subject_type,
            "The genre, such as \"PHOTO_PERSON\"; never checked against the list of genres."),
      field("subjectTypeSource", &SourceImage::subject_type_source,
            "Who set subjectType last: \"model\" or \"manual\"; null only for an image never "
            "classified."),
      field("createdAt", &SourceImage::created_at),
      field("localUpdatedAt", &SourceImage::local_updated_at),
      field("isDeleted", &SourceImage::is_deleted),
      field("isDemo", &SourceImage::is_demo, HAS_DEFAULT,
            "The built-in first-run demo card; local only, never synced."));
};

template <>
struct RecordInfo<SourceImageDeleteImpact> {
  static constexpr const char* name = "SourceImageDeleteImpact";
  static constexpr const char* module = "models::source_image";
  static constexpr const char* doc =
      "A read-only summary for the delete confirmation: the personas the image is mapped to "
      "and how many prompt chunks go with it.";
  static constexpr auto fields =
      std::make_tuple(field("mappedPersonaNames", &SourceImageDeleteImpact::mapped_persona_names),
                      field("chunkCount", &SourceImageDeleteImpact::chunk_count));
};

template <>
struct RecordInfo<VaultSearchInput> {
  static constexpr const char* name = "VaultSearchInput";
  static constexpr const char* module = "models::source_image";
  static constexpr const char* doc = "The filter and page request of the paged vault search.";
  static constexpr auto fields = std::make_tuple(
      field("personaId", &VaultSearchInput::persona_id,
            "Set: one persona's images; null with unmappedOnly false: the whole vault; null "
            "with unmappedOnly true: the inbox."),
      field("unmappedOnly", &VaultSearchInput::unmapped_only),
      field("tags", &VaultSearchInput::tags, "Lower-case tag keys; empty means no tag filter."),
      field("matchMode", &VaultSearchInput::match_mode,
            "Any value other than \"OR\" means \"AND\"."),
      field("query", &VaultSearchInput::query),
      field("subjectTypes", &VaultSearchInput::subject_types,
            "Empty means all genres; \"UNCLASSIFIED\" matches images without one."),
      field("cursor", &VaultSearchInput::cursor,
            "The opaque nextCursor of a previous page, echoed back unchanged."),
      field("limit", &VaultSearchInput::limit));
};

template <>
struct RecordInfo<VaultSearchPage> {
  static constexpr const char* name = "VaultSearchPage";
  static constexpr const char* module = "models::source_image";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("items", &VaultSearchPage::items), field("totalCount", &VaultSearchPage::total_count),
      field("nextCursor", &VaultSearchPage::next_cursor),
      field("tagsByImageId", &VaultSearchPage::tags_by_image_id,
            "The tags of this page's images; a tagless image has no entry."));
};
}  // namespace qn::codec
