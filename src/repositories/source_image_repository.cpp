/*
 * Stores and reads rows of source_images, with each call preparing its own statement on the
 * connection it is given. The reads of whole rows share one column list, which map_row decodes by
 * position. Most setters run an UPDATE and then answer through read_back, which goes through get
 * and so finds live rows only. local_updated_at drives the sync side: list_dirty_since picks rows
 * by it, and the merge built by merge_synced_sql and filled by bind_synced lets the newer stamp
 * win. A write that leaves the stamp alone is therefore not picked up as a change.
 */
#include "repositories/source_image_repository.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <unordered_map>

#include "base/stored_path.h"
#include "db/statements.h"

namespace qn {

namespace {

// Every read selects these fourteen columns in this order; map_row reads them by position.
constexpr std::string_view SOURCE_IMAGE_COLUMNS =
    "id, image_local_path, original_name, metadata, created_at, local_updated_at, is_deleted, "
    "thumbnail_local_path, width, height, file_size_bytes, subject_type, subject_type_source, "
    "is_demo";

}  // namespace

const std::string& SourceImageRepository::qualified_columns() {
  // Built once, on the first call; later calls get a reference to the same string, which lives
  // until the program ends.
  static const std::string columns = [] {
    std::string out;
    size_t start = 0;
    while (start < SOURCE_IMAGE_COLUMNS.size()) {
      // For "id, image_local_path, ..." the first find gives 2, so "id" becomes "si.id" and start
      // moves to 4. The names must be separated by exactly a comma and one space.
      size_t comma = SOURCE_IMAGE_COLUMNS.find(", ", start);
      // No separator follows the last name, so it runs to the end of the list; start then passes
      // the size and the loop stops.
      if (comma == std::string_view::npos) comma = SOURCE_IMAGE_COLUMNS.size();
      if (!out.empty()) out += ", ";
      out += "si.";
      out += SOURCE_IMAGE_COLUMNS.substr(start, comma - start);
      start = comma + 2;
    }
    return out;
  }();
  return columns;
}

namespace {

// The tail goes into the SQL as it stands and nothing is bound, so pass fixed text only. A query
// that takes a value needs its own statement, as in list_by_persona.
Result<std::vector<SourceImage>> list_where(const db::Connection& conn, const std::string& tail) {
  QN_TRY(auto stmt, conn.prepare("SELECT " + std::string(SOURCE_IMAGE_COLUMNS) + " " + tail));
  return db::collect_rows(stmt, SourceImageRepository::map_row);
}

// Reads the live row back after a write; none fails with NotFound "source_image {id} {what}".
Result<SourceImage> read_back(const db::Connection& conn, const std::string& id, const char* what) {
  // get skips soft-deleted rows, so a setter whose UPDATE does not check the flag can change a
  // tombstone and still answer NotFound here.
  QN_TRY(auto row, SourceImageRepository::get(conn, id));
  if (!row) return AppError::not_found("source_image " + id + " " + what);
  return std::move(*row);
}

// Run before a write that depends on the stored values, so a missing or deleted image fails before
// anything changes.
Result<SourceImage> require_live(const db::Connection& conn, const std::string& id) {
  return read_back(conn, id, "not found");
}

}  // namespace

// The index is the place in SOURCE_IMAGE_COLUMNS, counted from 0: width is the ninth name and is
// read at 8. A new column has to be added at the same place there and here; if it syncs,
// merge_synced_sql, bind_synced and SYNCED_COLUMNS must change with it.
Result<SourceImage> SourceImageRepository::map_row(const db::Row& row) {
  SourceImage s;
  QN_TRY(s.id, row.text(0));
  QN_TRY(s.image_local_path, row.text(1));
  QN_TRY(s.original_name, row.opt_text(2));
  QN_TRY(s.metadata, row.opt_text(3));
  QN_TRY(s.created_at, row.text(4));
  QN_TRY(s.local_updated_at, row.text(5));
  QN_TRY(s.is_deleted, row.flag(6));
  QN_TRY(s.thumbnail_local_path, row.opt_text(7));
  QN_TRY(s.width, row.opt_u32(8));
  QN_TRY(s.height, row.opt_u32(9));
  QN_TRY(s.file_size_bytes, row.opt_u32(10));
  QN_TRY(s.subject_type, row.opt_text(11));
  QN_TRY(s.subject_type_source, row.opt_text(12));
  QN_TRY(s.is_demo, row.flag(13));
  return s;
}

Result<std::optional<SourceImage>> SourceImageRepository::get(const db::Connection& conn,
                                                              const std::string& id) {
  QN_TRY(auto stmt, conn.prepare("SELECT " + std::string(SOURCE_IMAGE_COLUMNS) +
                                 " FROM source_images WHERE id = ?1 AND is_deleted = 0"));
  QN_CHECK(stmt.bind(1, id));
  return db::first_row(stmt, map_row);
}

Result<std::vector<SourceImage>> SourceImageRepository::list_all(const db::Connection& conn) {
  // created_at is the only sort key, so images with equal values come in no promised order.
  return list_where(conn, "FROM source_images WHERE is_deleted = 0 ORDER BY created_at DESC");
}

Result<std::vector<SourceImage>> SourceImageRepository::list_unmapped(const db::Connection& conn) {
  // The delete check inside the subquery makes an image whose mappings are all soft-deleted count
  // as unmapped; without it, such an image would be missing from this list.
  return list_where(conn,
                    "FROM source_images si WHERE si.is_deleted = 0 AND NOT EXISTS ( SELECT 1 "
                    "FROM persona_source_image_mappings psim WHERE psim.source_image_id = si.id "
                    "AND psim.is_deleted = 0 ) ORDER BY si.created_at DESC");
}

Result<std::vector<SourceImage>> SourceImageRepository::list_by_persona(
    const db::Connection& conn, const std::string& persona_id) {
  // Both joined tables have an is_deleted column, so the bare column list would be ambiguous here;
  // the "si." prefix settles it. The join gives one row per live mapping.
  QN_TRY(auto stmt,
         conn.prepare("SELECT " + qualified_columns() +
                      " FROM source_images si INNER JOIN persona_source_image_mappings psim ON "
                      "psim.source_image_id = si.id WHERE psim.persona_id = ?1 AND "
                      "psim.is_deleted = 0 AND si.is_deleted = 0 ORDER BY si.created_at DESC"));
  QN_CHECK(stmt.bind(1, persona_id));
  return db::collect_rows(stmt, map_row);
}

Result<bool> SourceImageRepository::exists_any(const db::Connection& conn, const std::string& id) {
  // EXISTS gives 1 or 0 whether or not a row matches. The delete flag is left out on purpose of
  // the test, since a tombstone still occupies its id.
  QN_TRY(int64_t found,
         db::query_count(conn, "SELECT EXISTS(SELECT 1 FROM source_images WHERE id = ?1)", id));
  return found != 0;
}

Result<SourceImage> SourceImageRepository::create_with_id(
    const db::Connection& conn, const std::string& id, const std::string& image_local_path,
    const std::optional<std::string>& original_name, const std::optional<std::string>& metadata) {
  // Columns not named here, such as created_at and is_deleted, take the table's defaults, and the
  // read-back picks those up. There is no conflict clause, so an id already present, even on a
  // tombstone, makes exec fail.
  QN_TRY(auto stmt, conn.prepare("INSERT INTO source_images (id, image_local_path, "
                                 "original_name, metadata, local_updated_at) VALUES (?1, ?2, "
                                 "?3, ?4, CURRENT_TIMESTAMP)"));
  QN_CHECK(stmt.bind_all(id, image_local_path, original_name, metadata));
  QN_CHECK(stmt.exec());
  return read_back(conn, id, "not found after insert");
}

Result<SourceImage> SourceImageRepository::set_dimensions(const db::Connection& conn,
                                                          const std::string& id, uint32_t width,
                                                          uint32_t height) {
  // Moving the stamp is what makes list_dirty_since report the new size.
  QN_TRY(auto stmt, conn.prepare("UPDATE source_images SET width = ?1, height = ?2, "
                                 "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?3"));
  QN_CHECK(stmt.bind_all(width, height, id));
  QN_CHECK(stmt.exec());
  return read_back(conn, id, "not found after setting dimensions");
}

Result<SourceImage> SourceImageRepository::set_thumbnail_local_path(const db::Connection& conn,
                                                                    const std::string& id,
                                                                    const std::string& path) {
  QN_TRY(auto stmt, conn.prepare("UPDATE source_images SET thumbnail_local_path = ?1, "
                                 "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2"));
  QN_CHECK(stmt.bind_all(path, id));
  QN_CHECK(stmt.exec());
  return read_back(conn, id, "not found after setting thumbnail path");
}

Status SourceImageRepository::record_backfilled_thumbnail(const db::Connection& conn,
                                                          const std::string& id,
                                                          const std::string& path) {
  QN_TRY(auto stmt, conn.prepare("UPDATE source_images SET thumbnail_local_path = ?1 WHERE id = "
                                 "?2 AND is_deleted = 0"));
  QN_CHECK(stmt.bind_all(path, id));
  QN_CHECK(stmt.exec());
  // The UPDATE matches live rows only, so a count of 0 means there was none. SQLite counts a
  // matched row even when the path is the same as before. Read the count straight after exec,
  // because another write on this connection would replace it.
  if (conn.changes() == 0) {
    return AppError::not_found("source_image " + id +
                               " not found when setting its local thumbnail path");
  }
  return {};
}

Result<SourceImage> SourceImageRepository::set_file_size_bytes(const db::Connection& conn,
                                                               const std::string& id,
                                                               uint32_t size) {
  QN_TRY(auto stmt, conn.prepare("UPDATE source_images SET file_size_bytes = ?1, "
                                 "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?2"));
  QN_CHECK(stmt.bind_all(size, id));
  QN_CHECK(stmt.exec());
  return read_back(conn, id, "not found after setting file size");
}

Result<SourceImage> SourceImageRepository::set_subject_type(
    const db::Connection& conn, const std::string& id,
    const std::optional<std::string>& subject_type, const std::string& source) {
  QN_TRY(SourceImage current, require_live(conn, id));
  // Only a "model" write is held back, and only by a stored "manual"; a row with no source yet
  // compares unequal and is written. A manual write with no subject type still stores "manual", so
  // later model writes leave that row alone.
  if (source == SUBJECT_TYPE_SOURCE_MODEL &&
      current.subject_type_source == std::optional<std::string>(SUBJECT_TYPE_SOURCE_MANUAL)) {
    return current;
  }
  QN_TRY(auto stmt, conn.prepare("UPDATE source_images SET subject_type = ?1, "
                                 "subject_type_source = ?2, local_updated_at = "
                                 "CURRENT_TIMESTAMP WHERE id = ?3"));
  QN_CHECK(stmt.bind_all(subject_type, source, id));
  QN_CHECK(stmt.exec());
  return read_back(conn, id, "not found after setting subject type");
}

Result<SourceImage> SourceImageRepository::update(const db::Connection& conn, const std::string& id,
                                                  const std::optional<std::string>& original_name,
                                                  const std::optional<std::string>& metadata) {
  QN_TRY(SourceImage current, require_live(conn, id));
  QN_TRY(auto stmt, conn.prepare("UPDATE source_images SET original_name = ?1, metadata = ?2, "
                                 "local_updated_at = CURRENT_TIMESTAMP WHERE id = ?3"));
  // Every call writes both columns, filling an absent one from the row just read. With no name and
  // metadata "{}", the old name is written back beside "{}". An empty string counts as given, and
  // neither column can be set to NULL this way.
  QN_CHECK(stmt.bind_all(original_name ? original_name : current.original_name,
                         metadata ? metadata : current.metadata, id));
  QN_CHECK(stmt.exec());
  return read_back(conn, id, "not found after update");
}

Status SourceImageRepository::mark_demo(const db::Connection& conn, const std::string& id) {
  // The stamp stays as it is, and an unknown id matches no row, which is not a database error.
  return db::execute(conn, "UPDATE source_images SET is_demo = 1 WHERE id = ?1", id);
}

Status SourceImageRepository::soft_delete(const db::Connection& conn, const std::string& id) {
  // The row stays in the table so that list_dirty_since can pass the deletion on. There is no
  // read-back, since get would no longer find the row.
  QN_TRY(auto stmt, conn.prepare("UPDATE source_images SET is_deleted = 1, local_updated_at = "
                                 "CURRENT_TIMESTAMP WHERE id = ?1"));
  QN_CHECK(stmt.bind(1, id));
  return stmt.exec();
}

Result<std::vector<SourceImage>> SourceImageRepository::list_dirty_since(const db::Connection& conn,
                                                                         const std::string& since) {
  // The comparison is strict and by text: with since ending in 10:00:00, a row stamped in that
  // same second is left out and one at 10:00:01 is listed. since must have CURRENT_TIMESTAMP's
  // form, with a space between date and time; a "T" there sorts after the space and would hide
  // rows of that day.
  QN_TRY(auto stmt, conn.prepare("SELECT " + std::string(SOURCE_IMAGE_COLUMNS) +
                                 " FROM source_images WHERE local_updated_at > ?1 AND is_demo = "
                                 "0 ORDER BY local_updated_at ASC"));
  QN_CHECK(stmt.bind(1, since));
  return db::collect_rows(stmt, map_row);
}

std::string SourceImageRepository::merge_synced_sql(std::string_view rows) {
  // When the id exists and the incoming stamp is not later, the WHERE makes the conflict a no-op,
  // not an error. Columns missing from the SET list are written on insert only. If rows is a
  // SELECT, give it a WHERE clause, even "WHERE true", or SQLite can read the ON as a join
  // condition.
  return "INSERT INTO source_images (id, image_local_path, original_name, metadata, created_at, "
         "local_updated_at, is_deleted, thumbnail_local_path, width, height, file_size_bytes, "
         "subject_type, subject_type_source, is_demo) " +
         std::string(rows) +
         " ON CONFLICT(id) DO UPDATE SET image_local_path = excluded.image_local_path, "
         "original_name = excluded.original_name, metadata = excluded.metadata, "
         "local_updated_at = excluded.local_updated_at, is_deleted = excluded.is_deleted, width "
         "= excluded.width, height = excluded.height, file_size_bytes = "
         "excluded.file_size_bytes, subject_type = excluded.subject_type, subject_type_source = "
         "excluded.subject_type_source WHERE excluded.local_updated_at > "
         "source_images.local_updated_at";
}

// Both path checks come before the binding, so a refused row binds nothing.
Status SourceImageRepository::bind_synced(db::Statement& stmt, const SourceImage& row) {
  // A merged row decides which files a later delete removes: it may only name files of the
  // library's own folders, never the database or anything else in the data folder.
  QN_CHECK(stored_path::require_stored_path_in(stored_path::IMAGES_DIR, row.image_local_path));
  if (row.thumbnail_local_path) {
    QN_CHECK(stored_path::require_stored_path_in(stored_path::THUMBNAILS_DIR,
                                                 *row.thumbnail_local_path));
  }
  const bool is_demo = row.id == DEMO_SEED_ID;
  // The order must match the column list in merge_synced_sql. The flag bound last is the one
  // worked out from the id, not row.is_demo.
  return stmt.bind_all(row.id, row.image_local_path, row.original_name, row.metadata,
                       row.created_at, row.local_updated_at, row.is_deleted,
                       row.thumbnail_local_path, row.width, row.height, row.file_size_bytes,
                       row.subject_type, row.subject_type_source, is_demo);
}

Result<SourceImage> SourceImageRepository::upsert_from_sync(const db::Connection& conn,
                                                            const SourceImage& row) {
  QN_TRY(auto stmt, conn.prepare(merge_synced_sql(db::values_placeholders(SYNCED_COLUMNS))));
  QN_CHECK(bind_synced(stmt, row));
  QN_CHECK(stmt.exec());
  // read_back would report a merged tombstone as NotFound, so this query has no delete check. The
  // answer is the row as stored, which is the local one when the incoming row lost the merge.
  QN_TRY(auto back, conn.prepare("SELECT " + std::string(SOURCE_IMAGE_COLUMNS) +
                                 " FROM source_images WHERE id = ?1"));
  QN_CHECK(back.bind(1, row.id));
  QN_TRY(auto stored, db::first_row(back, SourceImageRepository::map_row));
  if (!stored) return AppError::not_found("source_image " + row.id + " not found after upsert");
  return std::move(*stored);
}

}  // namespace qn
