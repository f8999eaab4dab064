// The template folder tree. The root is not a row: a folder without a parent is a top-level
// folder. A parent id that names a missing or deleted folder counts as the top level, and
// every walk through the tree stops at the first id it meets twice, so rows merged from sync
// that form a cycle never make a walk run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/template_folder.h"

namespace qn {

// The most characters (Unicode scalar values) of a folder name after trimming.
inline constexpr size_t MAX_FOLDER_NAME_CHARS = 80;
// The most levels of the tree; a top-level folder is on level 1.
inline constexpr uint32_t MAX_FOLDER_DEPTH = 8;

// The trimmed name (Unicode white space at both ends removed), or InvalidInput: "folder name
// must not be empty", "folder name is longer than 80 characters", "folder name must not
// contain '/', '\' or control characters", checked in that order.
Result<std::string> validate_folder_name(std::string_view name);

class TemplateFolderRepository {
 public:
  // The live folder, or none when the row is missing or deleted.
  static Result<std::optional<TemplateFolder>> get(const db::Connection& conn,
                                                   const std::string& id);
  // The live folder, or NotFound "template folder <id> not found".
  static Result<TemplateFolder> require(const db::Connection& conn, const std::string& id);
  // Every live folder by name (ASCII letters folded), then id.
  static Result<std::vector<TemplateFolder>> list(const db::Connection& conn);
  // Every row, deleted ones included, whose local_updated_at sorts after `since`, oldest
  // first; the empty text selects every row.
  static Result<std::vector<TemplateFolder>> list_dirty_since(const db::Connection& conn,
                                                              const std::string& since);

  // InvalidInput `a folder named "<name>" already exists here` when another live folder under
  // the same parent (none: the top level) has the name, ASCII letters folded.
  static Status ensure_name_free(const db::Connection& conn,
                                 const std::optional<std::string>& parent_id,
                                 const std::string& name,
                                 const std::optional<std::string>& excluded_id);
  // Levels from the folder up to the top: 1 for a top-level folder or one whose parent is not
  // live, 0 for an id without a live row.
  static Result<uint32_t> depth(const db::Connection& conn, const std::string& id);
  // Levels of the folder's live subtree, itself included (1 without live sub-folders).
  static Result<uint32_t> subtree_height(const db::Connection& conn, const std::string& id);

  // The writes: the caller runs each inside its transaction.
  static Result<TemplateFolder> create(const db::Connection& conn, const NewTemplateFolder& input);
  static Result<TemplateFolder> rename(const db::Connection& conn, const std::string& id,
                                       const std::string& name);
  // None moves the folder to the top level; to its current parent, nothing is written.
  static Result<TemplateFolder> move_folder(const db::Connection& conn, const std::string& id,
                                            const std::optional<std::string>& new_parent_id);
  // Lifts the folder's templates to the root and its direct sub-folders to the top level
  // (numbering a name that is taken there), then soft-deletes it. Nothing inside is deleted.
  static Result<DeletedFolderSummary> delete_(const db::Connection& conn, const std::string& id);

  // Merges a row from another device: inserted when new, overwritten only by a strictly newer
  // local_updated_at, stored as it came. Answers the number of rows changed (0 or 1).
  static Result<uint32_t> upsert_from_sync(const db::Connection& conn, const TemplateFolder& row);
  // The synced merge as one statement whose rows are `rows`: a one-row VALUES list, or a SELECT
  // of SYNCED_COLUMNS values in bind_synced's order (the bundle apply merges its staged rows so,
  // in one statement). bind_synced binds a row's values as ?1 to ?SYNCED_COLUMNS.
  static constexpr int SYNCED_COLUMNS = 7;
  static Status bind_synced(db::Statement& stmt, const TemplateFolder& row);
  static std::string merge_synced_sql(std::string_view rows);
};

}  // namespace qn
