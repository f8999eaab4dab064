// The store of persona-image mappings: one row per pair for all time, live or detached.
//
// Attaching is idempotent and revives a detached pair under its first id; detaching is a soft
// delete. Nothing here opens a transaction: import, image delete and persona delete run these
// inside theirs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/persona_source_image_mapping.h"

namespace qn {

class PersonaSourceImageMappingRepository {
 public:
  static Result<PersonaSourceImageMapping> map_row(const db::Row& row);

  // Links the pair (or revives its detached row) and answers the live mapping.
  static Result<PersonaSourceImageMapping> create(const db::Connection& conn,
                                                  const std::string& persona_id,
                                                  const std::string& source_image_id);
  // NotFound "no active mapping between persona {p} and source_image {i}" without a live row.
  static Status soft_delete_pair(const db::Connection& conn, const std::string& persona_id,
                                 const std::string& source_image_id);
  // Detaches every live mapping of the image; answers how many.
  static Result<uint32_t> soft_delete_by_image(const db::Connection& conn,
                                               const std::string& source_image_id);
  // Live mappings, the oldest link first.
  static Result<std::vector<PersonaSourceImageMapping>> list_by_image(
      const db::Connection& conn, const std::string& source_image_id);
  static Result<std::vector<PersonaSourceImageMapping>> list_all(const db::Connection& conn);

  // Rows changed after `since` (text order), tombstones included, never the demo image's.
  static Result<std::vector<PersonaSourceImageMapping>> list_dirty_since(const db::Connection& conn,
                                                                         const std::string& since);
  // Newest-wins merge by id; a tie keeps the local row. The pair's other id, or a persona or
  // image this device lacks, fails as a database error.
  static Result<PersonaSourceImageMapping> upsert_from_sync(const db::Connection& conn,
                                                            const PersonaSourceImageMapping& row);
  // The synced merge as one statement whose rows are `rows`: a one-row VALUES list, or a SELECT
  // of SYNCED_COLUMNS values in bind_synced's order (the bundle apply merges its staged rows so,
  // in one statement). bind_synced binds a row's values as ?1 to ?SYNCED_COLUMNS.
  static constexpr int SYNCED_COLUMNS = 5;
  static Status bind_synced(db::Statement& stmt, const PersonaSourceImageMapping& row);
  static std::string merge_synced_sql(std::string_view rows);
};

}  // namespace qn
