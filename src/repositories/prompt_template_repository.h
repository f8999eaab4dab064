// Saved prompt templates. The store keeps each template's tags and variable names exactly as
// given, as whole lists; a template's folder and persona may name rows that are deleted or not
// on this device (sync), which readers treat as the root and as no persona. Rows are only ever
// soft-deleted, and every write stamps local_updated_at so that sync finds the row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/prompt_template.h"

namespace qn {

class PromptTemplateRepository {
 public:
  // The live template, or none.
  static Result<std::optional<PromptTemplate>> get(const db::Connection& conn,
                                                   const std::string& id);
  // Every live template, newest first. One unreadable row fails the whole list, naming it.
  static Result<std::vector<PromptTemplate>> list(const db::Connection& conn);
  // Every row, deleted ones included, whose local_updated_at sorts after `since`, oldest
  // first; the empty text selects every row.
  static Result<std::vector<PromptTemplate>> list_dirty_since(const db::Connection& conn,
                                                              const std::string& since);

  // A folder must be live (NotFound "template folder <id> not found"); a persona that is not
  // live is dropped silently.
  static Result<PromptTemplate> create(const db::Connection& conn, const NewPromptTemplate& input);
  // Fields left null keep their stored values; both timestamps move even when nothing changes.
  static Result<PromptTemplate> update(const db::Connection& conn, const std::string& id,
                                       const UpdatePromptTemplate& input);
  // Succeeds whatever it matched, an id without a row included.
  static Status soft_delete(const db::Connection& conn, const std::string& id);
  // None puts the template at the root. updated_at stays.
  static Result<PromptTemplate> move_to_folder(const db::Connection& conn, const std::string& id,
                                               const std::optional<std::string>& folder_id);
  // A persona that is not live unlinks the template, as none does.
  static Result<PromptTemplate> set_persona(const db::Connection& conn, const std::string& id,
                                            const std::optional<std::string>& persona_id);
  // Unlinks the live templates of a persona being deleted; answers how many changed.
  static Result<uint32_t> clear_persona(const db::Connection& conn, const std::string& persona_id);
  // Puts the live templates of a folder being deleted at the root; answers how many moved.
  static Result<uint32_t> unfile_folder(const db::Connection& conn, const std::string& folder_id);

  // Nothing for none; NotFound "template folder <id> not found" unless the folder is live.
  static Status require_live_folder(const db::Connection& conn,
                                    const std::optional<std::string>& folder_id);
  // The id when it names a live persona, else none.
  static Result<std::optional<std::string>> live_persona_or_none(
      const db::Connection& conn, const std::optional<std::string>& persona_id);

  // Merges a row from another device: inserted when new, overwritten only by a strictly newer
  // local_updated_at, stored as it came. Answers the number of rows changed (0 or 1).
  static Result<uint32_t> upsert_from_sync(const db::Connection& conn, const PromptTemplate& row);
  // The synced merge as one statement whose rows are `rows`: a one-row VALUES list, or a SELECT
  // of SYNCED_COLUMNS values in bind_synced's order (the bundle apply merges its staged rows so,
  // in one statement). bind_synced binds a row's values as ?1 to ?SYNCED_COLUMNS.
  static constexpr int SYNCED_COLUMNS = 11;
  static Status bind_synced(db::Statement& stmt, const PromptTemplate& row);
  static std::string merge_synced_sql(std::string_view rows);
};

}  // namespace qn
