// The store of source images: one row per picture in the vault, live or soft-deleted.
//
// Every read of "the image" sees live rows only; only the sync listing and the sync merge see
// tombstones. A user-facing change stamps local_updated_at; a delete is a soft delete. Paths
// are kept as the caller gives them (relative to the app data directory for stored files).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/source_image.h"

namespace qn {

class SourceImageRepository {
 public:
  // One row of the fourteen source-image columns.
  static Result<SourceImage> map_row(const db::Row& row);

  // The live image; none when the id is unknown or soft-deleted.
  static Result<std::optional<SourceImage>> get(const db::Connection& conn, const std::string& id);
  // Live images, newest first: every image, the inbox (no live mapping), one persona's.
  static Result<std::vector<SourceImage>> list_all(const db::Connection& conn);
  static Result<std::vector<SourceImage>> list_unmapped(const db::Connection& conn);
  static Result<std::vector<SourceImage>> list_by_persona(const db::Connection& conn,
                                                          const std::string& persona_id);

  // Whether any row, live or soft-deleted, has the id.
  static Result<bool> exists_any(const db::Connection& conn, const std::string& id);

  // Inserts a live row and answers it as stored.
  static Result<SourceImage> create_with_id(const db::Connection& conn, const std::string& id,
                                            const std::string& image_local_path,
                                            const std::optional<std::string>& original_name,
                                            const std::optional<std::string>& metadata);
  static Result<SourceImage> set_dimensions(const db::Connection& conn, const std::string& id,
                                            uint32_t width, uint32_t height);
  // Records a freshly made thumbnail and stamps the change. The write does not look at the
  // delete flag; a row deleted meanwhile then fails the read-back with NotFound
  // "source_image {id} not found after setting thumbnail path".
  static Result<SourceImage> set_thumbnail_local_path(const db::Connection& conn,
                                                      const std::string& id,
                                                      const std::string& path);
  // Records a thumbnail the backfill remade, leaving the change stamp alone so that a row
  // merged from sync is not sent back. NotFound "source_image {id} not found when setting its
  // local thumbnail path" when no live row has the id.
  static Status record_backfilled_thumbnail(const db::Connection& conn, const std::string& id,
                                            const std::string& path);
  static Result<SourceImage> set_file_size_bytes(const db::Connection& conn, const std::string& id,
                                                 uint32_t size);
  // A "model" write over a "manual" choice answers the row unchanged and writes nothing.
  // NotFound "source_image {id} not found" for a missing or deleted image.
  static Result<SourceImage> set_subject_type(const db::Connection& conn, const std::string& id,
                                              const std::optional<std::string>& subject_type,
                                              const std::string& source);
  // An absent name or metadata keeps the stored one; the change stamp always moves.
  static Result<SourceImage> update(const db::Connection& conn, const std::string& id,
                                    const std::optional<std::string>& original_name,
                                    const std::optional<std::string>& metadata);
  // Flags the row as the built-in guide image, which never syncs.
  static Status mark_demo(const db::Connection& conn, const std::string& id);
  // Unknown ids change nothing; a tombstone gets a new stamp.
  static Status soft_delete(const db::Connection& conn, const std::string& id);

  // Rows changed after `since` (text order), tombstones included, the demo card never.
  static Result<std::vector<SourceImage>> list_dirty_since(const db::Connection& conn,
                                                           const std::string& since);
  // Newest-wins merge of a row from another device: a tie keeps the local row; created_at,
  // the thumbnail path and the demo flag of an existing row stay the device's own; the demo
  // flag comes from the id alone. The image path must be a plain stored path under images/
  // and the thumbnail path one under thumbnails/, or nothing is written (InvalidPath).
  static Result<SourceImage> upsert_from_sync(const db::Connection& conn, const SourceImage& row);
  // The synced merge as one statement whose rows are `rows`: a one-row VALUES list, or a SELECT
  // of SYNCED_COLUMNS values in bind_synced's order (the bundle apply merges its staged rows so,
  // in one statement). bind_synced binds a row's values as ?1 to ?SYNCED_COLUMNS.
  // bind_synced checks the paths as upsert_from_sync does.
  static constexpr int SYNCED_COLUMNS = 14;
  static Status bind_synced(db::Statement& stmt, const SourceImage& row);
  static std::string merge_synced_sql(std::string_view rows);

  // The fourteen columns in map_row's order, each prefixed by the alias "si." (the vault
  // search selects them so).
  static const std::string& qualified_columns();
};

}  // namespace qn
