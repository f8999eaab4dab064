// The template folder tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codec/codec.h"

namespace qn {

struct TemplateFolder {
  std::string id;
  std::optional<std::string> parent_id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::string local_updated_at;
  bool is_deleted = false;
  bool operator==(const TemplateFolder&) const = default;
};

struct NewTemplateFolder {
  std::optional<std::string> parent_id;
  std::string name;
  bool operator==(const NewTemplateFolder&) const = default;
};

struct DeletedFolderSummary {
  uint32_t moved_templates = 0;
  uint32_t moved_folders = 0;
  uint32_t renamed_folders = 0;
  bool operator==(const DeletedFolderSummary&) const = default;
};

}  // namespace qn

namespace qn::codec {
template <>
struct RecordInfo<TemplateFolder> {
  static constexpr const char* name = "TemplateFolder";
  static constexpr const char* module = "models::template_folder";
  static constexpr const char* doc =
      "One folder of the template tree; a null parentId is a top-level folder. Timestamps are "
      "UTC \"YYYY-MM-DD HH:MM:SS\".";
  static constexpr auto fields = std::make_tuple(
      field("id", &TemplateFolder::id), field("parentId", &TemplateFolder::parent_id),
      field("name", &TemplateFolder::name), field("createdAt", &TemplateFolder::created_at),
      field("updatedAt", &TemplateFolder::updated_at),
      field("localUpdatedAt", &TemplateFolder::local_updated_at),
      field("isDeleted", &TemplateFolder::is_deleted));
};

template <>
struct RecordInfo<NewTemplateFolder> {
  static constexpr const char* name = "NewTemplateFolder";
  static constexpr const char* module = "models::template_folder";
  static constexpr const char* doc = "";
  static constexpr auto fields = std::make_tuple(field("parentId", &NewTemplateFolder::parent_id),
                                                 field("name", &NewTemplateFolder::name));
};

template <>
struct RecordInfo<DeletedFolderSummary> {
  static constexpr const char* name = "DeletedFolderSummary";
  static constexpr const char* module = "models::template_folder";
  static constexpr const char* doc =
      "What deleting a folder did with its contents, all moved to the top level first; "
      "renamedFolders counts the sub-folders that took a \" 2\"-style name.";
  static constexpr auto fields =
      std::make_tuple(field("movedTemplates", &DeletedFolderSummary::moved_templates),
                      field("movedFolders", &DeletedFolderSummary::moved_folders),
                      field("renamedFolders", &DeletedFolderSummary::renamed_folders));
};
}  // namespace qn::codec
