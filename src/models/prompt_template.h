// Prompt templates and their tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.h"

namespace qn {

struct PromptTemplateTag {
  std::string text;
  std::optional<std::string> category;
  std::optional<std::string> translation;
  bool operator==(const PromptTemplateTag&) const = default;
};

struct PromptTemplate {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::vector<PromptTemplateTag> tags;
  std::vector<std::string> variables;
  std::optional<std::string> folder_id;
  std::optional<std::string> persona_id;
  std::string created_at;
  std::string updated_at;
  std::string local_updated_at;
  bool is_deleted = false;
  bool operator==(const PromptTemplate&) const = default;
};

struct NewPromptTemplate {
  std::string title;
  std::optional<std::string> description;
  std::vector<PromptTemplateTag> tags;
  std::vector<std::string> variables;
  std::optional<std::string> folder_id;
  std::optional<std::string> persona_id;
  bool operator==(const NewPromptTemplate&) const = default;
};

struct UpdatePromptTemplate {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::vector<PromptTemplateTag>> tags;
  std::optional<std::vector<std::string>> variables;
  bool operator==(const UpdatePromptTemplate&) const = default;
};

// The tag list as the template store keeps it in its column: the compact writer's text.
std::string write_stored_tag_list(const std::vector<PromptTemplateTag>& tags);
// Reads such text back: white space allowed, members in text order, a repeated key refused
// with "duplicate field `x`", nothing but white space after the list.
Result<std::vector<PromptTemplateTag>> read_stored_tag_list(std::string_view text);
// The variable names as the store keeps them, and back; the same reading rules.
std::string write_stored_text_list(const std::vector<std::string>& items);
Result<std::vector<std::string>> read_stored_text_list(std::string_view text);

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<PromptTemplateTag> {
  static constexpr const char* name = "PromptTemplateTag";
  static constexpr const char* module = "models::prompt_template";
  static constexpr const char* doc =
      "One tag of a saved template, a frozen snapshot: category and translation are captured "
      "at save time; a text holding a {name} placeholder is a variable slot.";
  static constexpr auto fields = std::make_tuple(
      field("text", &PromptTemplateTag::text), field("category", &PromptTemplateTag::category),
      field("translation", &PromptTemplateTag::translation));
};

template <>
struct RecordInfo<PromptTemplate> {
  static constexpr const char* name = "PromptTemplate";
  static constexpr const char* module = "models::prompt_template";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("id", &PromptTemplate::id), field("title", &PromptTemplate::title),
      field("description", &PromptTemplate::description), field("tags", &PromptTemplate::tags),
      field("variables", &PromptTemplate::variables,
            "The distinct {name} placeholders of tags when the row was last written."),
      field("folderId", &PromptTemplate::folder_id, LEAVE_OFF,
            "Null is the root; a folder unknown on this device reads as the root."),
      field("personaId", &PromptTemplate::persona_id, LEAVE_OFF,
            "The one persona the template belongs to, or null."),
      field("createdAt", &PromptTemplate::created_at, "UTC \"YYYY-MM-DD HH:MM:SS\"."),
      field("updatedAt", &PromptTemplate::updated_at,
            "When the content last changed, not when the template was moved."),
      field("localUpdatedAt", &PromptTemplate::local_updated_at),
      field("isDeleted", &PromptTemplate::is_deleted));
};

template <>
struct RecordInfo<NewPromptTemplate> {
  static constexpr const char* name = "NewPromptTemplate";
  static constexpr const char* module = "models::prompt_template";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(
      field("title", &NewPromptTemplate::title),
      field("description", &NewPromptTemplate::description),
      field("tags", &NewPromptTemplate::tags), field("variables", &NewPromptTemplate::variables),
      field("folderId", &NewPromptTemplate::folder_id, "Null is the root."),
      field("personaId", &NewPromptTemplate::persona_id, "Null is no persona."));
};

template <>
struct RecordInfo<UpdatePromptTemplate> {
  static constexpr const char* name = "UpdatePromptTemplate";
  static constexpr const char* module = "models::prompt_template";
  static constexpr const char* doc = "Null in a field leaves that field unchanged.";
  static constexpr auto fields =
      std::make_tuple(field("title", &UpdatePromptTemplate::title),
                      field("description", &UpdatePromptTemplate::description),
                      field("tags", &UpdatePromptTemplate::tags),
                      field("variables", &UpdatePromptTemplate::variables));
};
}  // namespace qn::codec
