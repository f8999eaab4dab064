// The store of personas: named groups of reference images, with an icon and a category scope.
//
// A delete is a soft delete; every local write stamps local_updated_at; the icon and the
// category scope are normalised on every write and again on every read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/persona.h"

namespace qn {

// "user": the icon of a persona that names none, or one that breaks the icon rule.
std::string default_persona_icon();

// Trimmed and lower-cased; kept when 1 to 32 characters of a-z, 0-9 and "-", else "user".
std::string normalize_persona_icon(const std::optional<std::string>& icon);

// Each entry trimmed and upper-cased, empty and repeated entries dropped, order kept; an
// empty result is no scope (every category).
std::optional<std::vector<std::string>> normalize_target_categories(
    const std::optional<std::vector<std::string>>& categories);

class PersonaRepository {
 public:
  static Result<Persona> map_row(const db::Row& row);
  // A stored scope: a JSON array of texts, normalised; anything else reads as every category.
  static std::optional<std::vector<std::string>> parse_target_categories(
      const std::optional<std::string>& stored);
  // The compact JSON array text, or none for every category.
  static Result<std::optional<std::string>> serialize_target_categories(
      const std::optional<std::vector<std::string>>& categories);

  // Live personas, newest first.
  static Result<std::vector<Persona>> list(const db::Connection& conn);
  // The live persona; none when unknown or deleted.
  static Result<std::optional<Persona>> get(const db::Connection& conn, const std::string& id);
  // A new persona under a fresh id; the name is stored as given.
  static Result<Persona> create(const db::Connection& conn, const std::string& name,
                                const std::optional<std::string>& description,
                                const std::optional<std::vector<std::string>>& target_categories,
                                const std::optional<std::string>& icon);
  // Changes the given fields of a live persona; an absent field keeps the stored value.
  // NotFound "persona {id} not found" for an unknown or deleted id.
  static Result<Persona> update(const db::Connection& conn, const std::string& id,
                                const std::optional<std::string>& name,
                                const std::optional<std::string>& description,
                                const std::optional<std::vector<std::string>>& target_categories,
                                const std::optional<std::string>& icon);
  // Succeeds whether or not a row changed.
  static Status soft_delete(const db::Connection& conn, const std::string& id);

  // Rows changed after `since` (text order), tombstones included, oldest change first.
  static Result<std::vector<Persona>> list_dirty_since(const db::Connection& conn,
                                                       const std::string& since);
  // Newest-wins merge of a row from another device; a tie keeps the local row. Answers the
  // stored row, tombstone or not.
  static Result<Persona> upsert_from_sync(const db::Connection& conn, const Persona& row);
  // The synced merge as one statement whose rows are `rows`: a one-row VALUES list, or a SELECT
  // of SYNCED_COLUMNS values in bind_synced's order (the bundle apply merges its staged rows so,
  // in one statement). bind_synced binds a row's values as ?1 to ?SYNCED_COLUMNS.
  static constexpr int SYNCED_COLUMNS = 9;
  static Status bind_synced(db::Statement& stmt, const Persona& row);
  static std::string merge_synced_sql(std::string_view rows);
};

}  // namespace qn
