#include "repositories/template_folder_repository.h"

#include <unordered_set>

#include "base/utf8.h"
#include "base/uuid.h"
#include "db/statements.h"
#include "repositories/prompt_template_repository.h"

namespace qn {

namespace {

#define QN_FOLDER_COLUMNS \
  "id, parent_id, name, created_at, updated_at, local_updated_at, is_deleted"

Result<TemplateFolder> map_row(const db::Row& row) {
  TemplateFolder f;
  QN_TRY(f.id, row.text(0));
  QN_TRY(f.parent_id, row.opt_text(1));
  QN_TRY(f.name, row.text(2));
  QN_TRY(f.created_at, row.text(3));
  QN_TRY(f.updated_at, row.text(4));
  QN_TRY(f.local_updated_at, row.text(5));
  QN_TRY(f.is_deleted, row.flag(6));
  return f;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

AppError too_deep() {
  return AppError::invalid_input("folders can be nested at most " +
                                 std::to_string(MAX_FOLDER_DEPTH) + " levels deep");
}

AppError into_own_subtree() {
  return AppError::invalid_input("a folder cannot be moved into itself or one of its sub-folders");
}

// Whether another live folder under the parent has the name. Kept apart from the failure it
// becomes in ensure_name_free, so that a database error is never mistaken for a taken name.
Result<bool> name_taken(const db::Connection& conn, const std::optional<std::string>& parent_id,
                        const std::string& name, const std::optional<std::string>& excluded_id) {
  QN_TRY(int64_t n, db::query_count(conn,
                                    "SELECT COUNT(*) FROM template_folders WHERE parent_id IS ?1 "
                                    "AND is_deleted = 0 AND name = ?2 COLLATE NOCASE "
                                    "AND id IS NOT ?3",
                                    parent_id, name, excluded_id));
  return n > 0;
}

// The name a lifted sub-folder takes at the top level: its own when free there, else the first
// free "<base> N" for N = 2, 3, ..., the base cut so that the whole stays within the limit.
Result<std::string> free_top_level_name(const db::Connection& conn, const TemplateFolder& folder) {
  QN_TRY(bool taken, name_taken(conn, std::nullopt, folder.name, folder.id));
  if (!taken) return folder.name;
  for (uint64_t n = 2;; ++n) {
    // Built by appending: GCC 12 at -O3 warns falsely on " " + std::to_string(n).
    std::string suffix = " ";
    suffix.append(std::to_string(n));
    std::string candidate(utf8::trim_end(
        utf8::prefix(folder.name, MAX_FOLDER_NAME_CHARS - suffix.size()), utf8::is_white_space));
    candidate += suffix;
    QN_TRY(taken, name_taken(conn, std::nullopt, candidate, folder.id));
    if (!taken) return candidate;
  }
}

}  // namespace

Result<std::string> validate_folder_name(std::string_view name) {
  std::string_view trimmed = utf8::trim(name, utf8::is_white_space);
  if (trimmed.empty()) return AppError::invalid_input("folder name must not be empty");
  if (utf8::length(trimmed) > MAX_FOLDER_NAME_CHARS) {
    return AppError::invalid_input("folder name is longer than " +
                                   std::to_string(MAX_FOLDER_NAME_CHARS) + " characters");
  }
  for (size_t i = 0; i < trimmed.size();) {
    char32_t c = utf8::next(trimmed, i);
    if (c == U'/' || c == U'\\' || is_control(c)) {
      return AppError::invalid_input(
          "folder name must not contain '/', '\\' or control characters");
    }
  }
  return std::string(trimmed);
}

Result<std::optional<TemplateFolder>> TemplateFolderRepository::get(const db::Connection& conn,
                                                                    const std::string& id) {
  QN_TRY(auto stmt, conn.prepare("SELECT " QN_FOLDER_COLUMNS
                                 " FROM template_folders WHERE id = ?1 AND is_deleted = 0"));
  QN_CHECK(stmt.bind(1, id));
  return db::first_row(stmt, map_row);
}

Result<TemplateFolder> TemplateFolderRepository::require(const db::Connection& conn,
                                                         const std::string& id) {
  QN_TRY(auto folder, get(conn, id));
  if (!folder) return AppError::not_found("template folder " + id + " not found");
  return std::move(*folder);
}

Result<std::vector<TemplateFolder>> TemplateFolderRepository::list(const db::Connection& conn) {
  QN_TRY(auto stmt,
         conn.prepare("SELECT " QN_FOLDER_COLUMNS " FROM template_folders WHERE is_deleted = 0 "
                      "ORDER BY name COLLATE NOCASE ASC, id ASC"));
  return db::collect_rows(stmt, map_row);
}

Result<std::vector<TemplateFolder>> TemplateFolderRepository::list_dirty_since(
    const db::Connection& conn, const std::string& since) {
  // The stamp has numeric affinity: one an earlier build stored as a number compares as its
  // text, as every reader takes it.
  QN_TRY(auto stmt, conn.prepare("SELECT " QN_FOLDER_COLUMNS
                                 " FROM template_folders WHERE CAST(local_updated_at AS TEXT) > ?1 "
                                 "ORDER BY CAST(local_updated_at AS TEXT) ASC"));
  QN_CHECK(stmt.bind(1, since));
  return db::collect_rows(stmt, map_row);
}

Status TemplateFolderRepository::ensure_name_free(const db::Connection& conn,
                                                  const std::optional<std::string>& parent_id,
                                                  const std::string& name,
                                                  const std::optional<std::string>& excluded_id) {
  QN_TRY(bool taken, name_taken(conn, parent_id, name, excluded_id));
  if (taken) return AppError::invalid_input("a folder named \"" + name + "\" already exists here");
  return {};
}

Result<uint32_t> TemplateFolderRepository::depth(const db::Connection& conn,
                                                 const std::string& id) {
  std::unordered_set<std::string> visited;
  uint32_t levels = 0;
  std::string current = id;
  while (visited.insert(current).second) {
    QN_TRY(auto folder, get(conn, current));
    if (!folder) break;
    ++levels;
    if (!folder->parent_id) break;
    current = std::move(*folder->parent_id);
  }
  return levels;
}

Result<uint32_t> TemplateFolderRepository::subtree_height(const db::Connection& conn,
                                                          const std::string& id) {
  std::unordered_set<std::string> visited{id};
  std::vector<std::string> level{id};
  uint32_t height = 0;
  while (!level.empty()) {
    QN_TRY(auto stmt, conn.prepare("SELECT id FROM template_folders "
                                   "WHERE parent_id = ?1 AND is_deleted = 0"));
    ++height;
    std::vector<std::string> next;
    for (const auto& parent : level) {
      QN_CHECK(stmt.bind(1, parent));
      QN_TRY(auto children, db::collect_rows(stmt, [](const db::Row& r) { return r.text(0); }));
      for (auto& child : children) {
        if (visited.insert(child).second) next.push_back(std::move(child));
      }
    }
    level = std::move(next);
  }
  return height;
}

Result<TemplateFolder> TemplateFolderRepository::create(const db::Connection& conn,
                                                        const NewTemplateFolder& input) {
  QN_TRY(std::string name, validate_folder_name(input.name));
  if (input.parent_id) {
    QN_CHECK(require(conn, *input.parent_id));
    QN_TRY(uint32_t parent_depth, depth(conn, *input.parent_id));
    if (parent_depth + 1 > MAX_FOLDER_DEPTH) return too_deep();
  }
  QN_CHECK(ensure_name_free(conn, input.parent_id, name, std::nullopt));
  const std::string id = new_uuid_v4();
  QN_CHECK(db::execute(conn,
                       "INSERT INTO template_folders (id, parent_id, name, local_updated_at) "
                       "VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP)",
                       id, input.parent_id, name));
  QN_TRY(auto created, get(conn, id));
  if (!created) return AppError::not_found("template folder " + id + " not found after insert");
  return std::move(*created);
}

Result<TemplateFolder> TemplateFolderRepository::rename(const db::Connection& conn,
                                                        const std::string& id,
                                                        const std::string& name) {
  QN_TRY(std::string trimmed, validate_folder_name(name));
  QN_TRY(auto folder, require(conn, id));
  QN_CHECK(ensure_name_free(conn, folder.parent_id, trimmed, folder.id));
  QN_CHECK(db::execute(conn,
                       "UPDATE template_folders SET name = ?1, updated_at = CURRENT_TIMESTAMP, "
                       "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                       trimmed, id));
  return require(conn, id);
}

Result<TemplateFolder> TemplateFolderRepository::move_folder(
    const db::Connection& conn, const std::string& id,
    const std::optional<std::string>& new_parent_id) {
  QN_TRY(auto folder, require(conn, id));
  if (folder.parent_id == new_parent_id) {
    // Nothing to write; but a parent that is gone is no place to move to.
    if (new_parent_id) QN_CHECK(require(conn, *new_parent_id));
    return folder;
  }
  if (!new_parent_id) {
    QN_TRY(uint32_t height, subtree_height(conn, id));
    if (height > MAX_FOLDER_DEPTH) return too_deep();
  } else {
    const std::string& target = *new_parent_id;
    QN_CHECK(require(conn, target));
    if (target == id) return into_own_subtree();
    // Up from the target: meeting the folder means the target lies inside its subtree.
    std::unordered_set<std::string> visited;
    std::string current = target;
    for (;;) {
      if (current == id) return into_own_subtree();
      if (!visited.insert(current).second) break;
      QN_TRY(auto ancestor, get(conn, current));
      if (!ancestor || !ancestor->parent_id) break;
      current = std::move(*ancestor->parent_id);
    }
    QN_TRY(uint32_t target_depth, depth(conn, target));
    QN_TRY(uint32_t height, subtree_height(conn, id));
    if (target_depth + height > MAX_FOLDER_DEPTH) return too_deep();
  }
  QN_CHECK(ensure_name_free(conn, new_parent_id, folder.name, folder.id));
  QN_CHECK(db::execute(conn,
                       "UPDATE template_folders SET parent_id = ?1, "
                       "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                       new_parent_id, id));
  return require(conn, id);
}

Result<DeletedFolderSummary> TemplateFolderRepository::delete_(const db::Connection& conn,
                                                               const std::string& id) {
  QN_CHECK(require(conn, id));
  DeletedFolderSummary summary;
  QN_TRY(summary.moved_templates, PromptTemplateRepository::unfile_folder(conn, id));
  // A folder that names itself as parent (a merged row) is not its own sub-folder.
  QN_TRY(auto stmt, conn.prepare("SELECT " QN_FOLDER_COLUMNS
                                 " FROM template_folders WHERE parent_id = ?1 AND is_deleted = 0 "
                                 "AND id <> ?1 ORDER BY name COLLATE NOCASE ASC, id ASC"));
  QN_CHECK(stmt.bind(1, id));
  QN_TRY(auto children, db::collect_rows(stmt, map_row));
  summary.moved_folders = static_cast<uint32_t>(children.size());
  // One after the other: a sub-folder lifted earlier holds its name for the later ones.
  for (const auto& child : children) {
    QN_TRY(std::string target, free_top_level_name(conn, child));
    if (target == child.name) {
      QN_CHECK(db::execute(conn,
                           "UPDATE template_folders SET parent_id = NULL, "
                           "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                           child.id));
    } else {
      QN_CHECK(db::execute(conn,
                           "UPDATE template_folders SET parent_id = NULL, name = ?1, "
                           "updated_at = CURRENT_TIMESTAMP, local_updated_at = CURRENT_TIMESTAMP "
                           "WHERE id = ?2",
                           target, child.id));
      ++summary.renamed_folders;
    }
  }
  QN_CHECK(db::execute(conn,
                       "UPDATE template_folders SET is_deleted = 1, "
                       "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                       id));
  return summary;
}

std::string TemplateFolderRepository::merge_synced_sql(std::string_view rows) {
  return "INSERT INTO template_folders (id, parent_id, name, created_at, updated_at, "
         "local_updated_at, is_deleted) " +
         std::string(rows) +
         " ON CONFLICT(id) DO UPDATE SET parent_id = excluded.parent_id, name = excluded.name, "
         "updated_at = excluded.updated_at, local_updated_at = excluded.local_updated_at, "
         "is_deleted = excluded.is_deleted "
         "WHERE excluded.local_updated_at > template_folders.local_updated_at";
}

Status TemplateFolderRepository::bind_synced(db::Statement& stmt, const TemplateFolder& row) {
  return stmt.bind_all(row.id, row.parent_id, row.name, row.created_at, row.updated_at,
                       row.local_updated_at, row.is_deleted);
}

Result<uint32_t> TemplateFolderRepository::upsert_from_sync(const db::Connection& conn,
                                                            const TemplateFolder& row) {
  QN_TRY(auto stmt, conn.prepare(merge_synced_sql(db::values_placeholders(SYNCED_COLUMNS))));
  QN_CHECK(bind_synced(stmt, row));
  QN_CHECK(stmt.exec());
  return db::changed_rows(conn);
}

}  // namespace qn
