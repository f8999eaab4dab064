/*
 * Reads and writes template rows in prompt_templates through SQL on the caller's connection. Reads
 * select one fixed column list and turn rows into records through map_row, which keeps a failed
 * column read apart from JSON that does not parse. Local edits check that the template is live,
 * settle the folder or persona link, write, then read the row back so that the answer holds the
 * stored stamps. Synced rows take another path: one insert-or-update statement that compares
 * stamps and checks no links. No transaction is opened here, so a caller wanting a check and its
 * write to be atomic must hold one.
 */
#include "repositories/prompt_template_repository.h"

#include "base/uuid.h"
#include "db/statements.h"

namespace qn {

namespace {

// The order is a contract: map_row reads these columns by position, 0 for id up to 10 for
// is_deleted. A macro rather than a constant, so that it joins the neighbouring string literals at
// compile time.
#define QN_TEMPLATE_COLUMNS                                                                \
  "id, title, description, tags_json, variables_json, folder_id, persona_id, created_at, " \
  "updated_at, local_updated_at, is_deleted"

// Tags first, then variables; a column that does not read makes the row corrupt.
std::optional<AppError> parse_json_columns(PromptTemplate& t, std::string_view tags_json,
                                           std::string_view variables_json) {
  auto tags = read_stored_tag_list(tags_json);
  if (!tags.ok()) {
    return AppError::invalid_input("corrupt tags_json for prompt template " + t.id + ": " +
                                   tags.error().detail());
  }
  auto variables = read_stored_text_list(variables_json);
  if (!variables.ok()) {
    return AppError::invalid_input("corrupt variables_json for prompt template " + t.id + ": " +
                                   variables.error().detail());
  }
  // Assigned only once both columns have parsed, so a corrupt row never carries tags without its
  // variables.
  t.tags = std::move(tags).value();
  t.variables = std::move(variables).value();
  return std::nullopt;
}

// One row read: a column of an unexpected type fails it (Database); JSON columns that do not
// parse leave it readable but corrupt (the error, InvalidInput).
struct MappedRow {
  PromptTemplate record;
  // When set, the record's plain columns are filled but its tags and variables are still empty, so
  // the record must not be handed out.
  std::optional<AppError> corrupt;
};

Result<MappedRow> map_row(const db::Row& row) {
  MappedRow r;
  PromptTemplate& t = r.record;
  QN_TRY(t.id, row.text(0));
  QN_TRY(t.title, row.text(1));
  QN_TRY(t.description, row.opt_text(2));
  // These views point into the statement's current row and last only until it steps or resets, so
  // they have to be parsed before this function returns.
  QN_TRY(std::string_view tags_json, row.text_view(3));
  QN_TRY(std::string_view variables_json, row.text_view(4));
  QN_TRY(t.folder_id, row.opt_text(5));
  QN_TRY(t.persona_id, row.opt_text(6));
  QN_TRY(t.created_at, row.text(7));
  QN_TRY(t.updated_at, row.text(8));
  QN_TRY(t.local_updated_at, row.text(9));
  QN_TRY(t.is_deleted, row.flag(10));
  // Parsed straight from the statement's text, without a copy.
  r.corrupt = parse_json_columns(t, tags_json, variables_json);
  return r;
}

// Every row is read before any conversion decides the answer: a row that fails to read wins
// over a corrupt row before it, and of the corrupt rows the first in query order is named.
Result<std::vector<PromptTemplate>> collect_templates(db::Statement& stmt) {
  std::vector<PromptTemplate> out;
  std::optional<AppError> first_corrupt;
  // With rows A good, B corrupt, C corrupt, the answer is B's error; if a later row D fails to
  // read, D's error is returned instead. That is why a corrupt row does not end the loop.
  for (;;) {
    auto more = stmt.step();
    if (!more.ok()) {
      // The statement belongs to the caller, so each way out resets it; the error is already held
      // in `more` and survives the reset.
      stmt.reset();
      return std::move(more).error();
    }
    if (!*more) break;
    auto row = map_row(stmt.row());
    if (!row.ok()) {
      stmt.reset();
      return std::move(row).error();
    }
    if (row->corrupt) {
      if (!first_corrupt) first_corrupt = std::move(row->corrupt);
    } else if (!first_corrupt) {
      // Good rows after a corrupt one are still read but not kept, since the list will be
      // discarded anyway.
      out.push_back(std::move(row->record));
    }
  }
  stmt.reset();
  if (first_corrupt) return std::move(*first_corrupt);
  return out;
}

// The live row after a write, or NotFound "prompt template <id> not found after <action>".
Result<PromptTemplate> read_back(const db::Connection& conn, const std::string& id,
                                 const char* action) {
  // get sees live rows only, so a write that left the row missing or deleted turns into NotFound
  // here.
  QN_TRY(auto t, PromptTemplateRepository::get(conn, id));
  if (!t) return AppError::not_found("prompt template " + id + " not found after " + action);
  return std::move(*t);
}

// The guard of update, move_to_folder and set_persona, whose UPDATE statements match by id alone:
// without it they would rewrite and restamp a deleted row. It also stops them on a corrupt row,
// with get's error.
Result<PromptTemplate> require_template(const db::Connection& conn, const std::string& id) {
  QN_TRY(auto t, PromptTemplateRepository::get(conn, id));
  if (!t) return AppError::not_found("prompt template " + id + " not found");
  return std::move(*t);
}

}  // namespace

Result<std::optional<PromptTemplate>> PromptTemplateRepository::get(const db::Connection& conn,
                                                                    const std::string& id) {
  QN_TRY(auto stmt, conn.prepare("SELECT " QN_TEMPLATE_COLUMNS
                                 " FROM prompt_templates WHERE id = ?1 AND is_deleted = 0"));
  QN_CHECK(stmt.bind(1, id));
  QN_TRY(auto row, db::first_row(stmt, map_row));
  if (!row) return std::optional<PromptTemplate>();
  // A corrupt row is an error, not none, so that a caller does not take a damaged template for a
  // missing one.
  if (row->corrupt) return std::move(*row->corrupt);
  return std::optional<PromptTemplate>(std::move(row->record));
}

Result<std::vector<PromptTemplate>> PromptTemplateRepository::list(const db::Connection& conn) {
  QN_TRY(auto stmt,
         conn.prepare("SELECT " QN_TEMPLATE_COLUMNS " FROM prompt_templates WHERE is_deleted = 0 "
                      "ORDER BY created_at DESC"));
  return collect_templates(stmt);
}

Result<std::vector<PromptTemplate>> PromptTemplateRepository::list_dirty_since(
    const db::Connection& conn, const std::string& since) {
  // The stamp has numeric affinity: one an earlier build stored as a number compares as its
  // text, as every reader takes it.
  QN_TRY(auto stmt, conn.prepare("SELECT " QN_TEMPLATE_COLUMNS
                                 " FROM prompt_templates WHERE CAST(local_updated_at AS TEXT) > ?1 "
                                 "ORDER BY CAST(local_updated_at AS TEXT) ASC"));
  QN_CHECK(stmt.bind(1, since));
  // Deleted rows pass through the same parsing, so one with corrupt JSON fails this list too.
  return collect_templates(stmt);
}

Result<PromptTemplate> PromptTemplateRepository::create(const db::Connection& conn,
                                                        const NewPromptTemplate& input) {
  // Made here rather than by the database, so that the new row can be read back by its id.
  const std::string id = new_uuid_v4();
  const std::string tags_json = write_stored_tag_list(input.tags);
  const std::string variables_json = write_stored_text_list(input.variables);
  // Both links are settled before the insert, so a folder that is not live leaves nothing written.
  QN_CHECK(require_live_folder(conn, input.folder_id));
  QN_TRY(auto persona_id, live_persona_or_none(conn, input.persona_id));
  QN_CHECK(db::execute(
      conn,
      "INSERT INTO prompt_templates (id, title, description, tags_json, variables_json, "
      "folder_id, persona_id, local_updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CURRENT_TIMESTAMP)",
      id, input.title, input.description, tags_json, variables_json, input.folder_id, persona_id));
  // The insert names neither created_at, updated_at nor is_deleted; the table's defaults fill
  // them, and reading back is how the caller gets their values.
  return read_back(conn, id, "insert");
}

Result<PromptTemplate> PromptTemplateRepository::update(const db::Connection& conn,
                                                        const std::string& id,
                                                        const UpdatePromptTemplate& input) {
  QN_TRY(auto stored, require_template(conn, id));
  const std::string& title = input.title ? *input.title : stored.title;
  // Null means keep, so a stored description can be replaced, even by an empty text, but not
  // turned back into null through this method.
  const std::optional<std::string>& description =
      input.description ? input.description : stored.description;
  // Kept lists are written again from their parsed form, not copied as stored JSON.
  const std::string tags_json = write_stored_tag_list(input.tags ? *input.tags : stored.tags);
  const std::string variables_json =
      write_stored_text_list(input.variables ? *input.variables : stored.variables);
  QN_CHECK(db::execute(conn,
                       "UPDATE prompt_templates SET title = ?1, description = ?2, tags_json = ?3, "
                       "variables_json = ?4, updated_at = CURRENT_TIMESTAMP, "
                       "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?5",
                       title, description, tags_json, variables_json, id));
  return read_back(conn, id, "update");
}

// Matches by id without reading the row, so a template with corrupt JSON can still be deleted. One
// already deleted is stamped again, and updated_at stays.
Status PromptTemplateRepository::soft_delete(const db::Connection& conn, const std::string& id) {
  return db::execute(
      conn,
      "UPDATE prompt_templates SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP "
      "WHERE id = ?1",
      id);
}

Result<PromptTemplate> PromptTemplateRepository::move_to_folder(
    const db::Connection& conn, const std::string& id,
    const std::optional<std::string>& folder_id) {
  QN_CHECK(require_template(conn, id));
  QN_CHECK(require_live_folder(conn, folder_id));
  QN_CHECK(db::execute(
      conn,
      "UPDATE prompt_templates SET folder_id = ?1, local_updated_at = CURRENT_TIMESTAMP "
      "WHERE id = ?2",
      folder_id, id));
  return read_back(conn, id, "move");
}

Result<PromptTemplate> PromptTemplateRepository::set_persona(
    const db::Connection& conn, const std::string& id,
    const std::optional<std::string>& persona_id) {
  QN_CHECK(require_template(conn, id));
  // An id that is not live becomes none here, so the update below stores NULL and still moves both
  // stamps.
  QN_TRY(auto live, live_persona_or_none(conn, persona_id));
  QN_CHECK(
      db::execute(conn,
                  "UPDATE prompt_templates SET persona_id = ?1, updated_at = CURRENT_TIMESTAMP, "
                  "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                  live, id));
  return read_back(conn, id, "persona change");
}

Result<uint32_t> PromptTemplateRepository::clear_persona(const db::Connection& conn,
                                                         const std::string& persona_id) {
  // Deleted templates keep their link and their stamp, so this does not make them dirty for sync
  // again. updated_at stays, unlike in set_persona.
  QN_CHECK(db::execute(conn,
                       "UPDATE prompt_templates SET persona_id = NULL, local_updated_at = "
                       "CURRENT_TIMESTAMP WHERE persona_id = ?1 AND is_deleted = 0",
                       persona_id));
  // The count is that of the connection's latest write, so no other write may come between the
  // update and this call.
  return db::changed_rows(conn);
}

Result<uint32_t> PromptTemplateRepository::unfile_folder(const db::Connection& conn,
                                                         const std::string& folder_id) {
  QN_CHECK(db::execute(conn,
                       "UPDATE prompt_templates SET folder_id = NULL, local_updated_at = "
                       "CURRENT_TIMESTAMP WHERE folder_id = ?1 AND is_deleted = 0",
                       folder_id));
  return db::changed_rows(conn);
}

Status PromptTemplateRepository::require_live_folder(const db::Connection& conn,
                                                     const std::optional<std::string>& folder_id) {
  // None means the root, which needs no row, so it passes without a query.
  if (!folder_id) return {};
  QN_TRY(int64_t n,
         db::query_count(conn,
                         "SELECT COUNT(*) FROM template_folders WHERE id = ?1 AND is_deleted = 0",
                         *folder_id));
  if (n == 0) return AppError::not_found("template folder " + *folder_id + " not found");
  return {};
}

Result<std::optional<std::string>> PromptTemplateRepository::live_persona_or_none(
    const db::Connection& conn, const std::optional<std::string>& persona_id) {
  if (!persona_id) return std::optional<std::string>();
  QN_TRY(int64_t n,
         db::query_count(conn, "SELECT COUNT(*) FROM personas WHERE id = ?1 AND is_deleted = 0",
                         *persona_id));
  return n > 0 ? persona_id : std::optional<std::string>();
}

// created_at is inserted but missing from the update list, so an existing row keeps its own. With
// a stored stamp ending 10:00:05, an incoming 10:00:05 changes nothing and 10:00:06 overwrites the
// rest, is_deleted included, so a newer deletion carries over. `rows` is pasted in as SQL; when it
// is a SELECT it needs a WHERE clause, if only WHERE true, or SQLite may read ON as a join
// condition.
std::string PromptTemplateRepository::merge_synced_sql(std::string_view rows) {
  return "INSERT INTO prompt_templates (id, title, description, tags_json, variables_json, "
         "folder_id, persona_id, created_at, updated_at, local_updated_at, is_deleted) " +
         std::string(rows) +
         " ON CONFLICT(id) DO UPDATE SET title = excluded.title, description = "
         "excluded.description, tags_json = excluded.tags_json, variables_json = "
         "excluded.variables_json, folder_id = excluded.folder_id, persona_id = "
         "excluded.persona_id, updated_at = excluded.updated_at, local_updated_at = "
         "excluded.local_updated_at, is_deleted = excluded.is_deleted "
         "WHERE excluded.local_updated_at > prompt_templates.local_updated_at";
}

Status PromptTemplateRepository::bind_synced(db::Statement& stmt, const PromptTemplate& row) {
  // The order must match the column list in merge_synced_sql, as the placeholders are filled by
  // position; a new column has to be added in both and counted in SYNCED_COLUMNS.
  return stmt.bind_all(row.id, row.title, row.description, write_stored_tag_list(row.tags),
                       write_stored_text_list(row.variables), row.folder_id, row.persona_id,
                       row.created_at, row.updated_at, row.local_updated_at, row.is_deleted);
}

Result<uint32_t> PromptTemplateRepository::upsert_from_sync(const db::Connection& conn,
                                                            const PromptTemplate& row) {
  QN_TRY(auto stmt, conn.prepare(merge_synced_sql(db::values_placeholders(SYNCED_COLUMNS))));
  QN_CHECK(bind_synced(stmt, row));
  QN_CHECK(stmt.exec());
  // 0 means the stored row was as new or newer and stayed as it was; 1 covers both an insert and
  // an overwrite.
  return db::changed_rows(conn);
}

}  // namespace qn
