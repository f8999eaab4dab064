/*
 * Keeps the links between personas and source images as rows of one table, where a detach sets a
 * flag and leaves the row in place. Local writes stamp local_updated_at from the database clock;
 * the dirty list and the sync merge both compare that stamp as text. The writes that answer a
 * mapping run their statement first and then select the row again, so the caller gets what is
 * stored, not what was passed in.
 */
#include "repositories/persona_source_image_mapping_repository.h"

#include "base/uuid.h"
#include "db/statements.h"

namespace qn {

namespace {

// map_row reads these columns by position, so a change of order here must be made there too. The
// trailing space lets a WHERE clause be appended directly.
const std::string SELECT_MAPPINGS =
    "SELECT id, persona_id, source_image_id, local_updated_at, is_deleted FROM "
    "persona_source_image_mappings ";

}  // namespace

Result<PersonaSourceImageMapping> PersonaSourceImageMappingRepository::map_row(const db::Row& row) {
  PersonaSourceImageMapping m;
  QN_TRY(m.id, row.text(0));
  QN_TRY(m.persona_id, row.text(1));
  QN_TRY(m.source_image_id, row.text(2));
  QN_TRY(m.local_updated_at, row.text(3));
  QN_TRY(m.is_deleted, row.flag(4));
  return m;
}

Result<PersonaSourceImageMapping> PersonaSourceImageMappingRepository::create(
    const db::Connection& conn, const std::string& persona_id, const std::string& source_image_id) {
  // The conflict is on the pair, not the id. If the pair is stored under id A with is_deleted 1,
  // the fresh id B is discarded and row A goes back to 0. A pair that is already live is stamped
  // again, so it counts as changed for the next sync. created_at is left alone, so a revived link
  // keeps its old place in the lists.
  QN_TRY(auto stmt,
         conn.prepare("INSERT INTO persona_source_image_mappings (id, persona_id, "
                      "source_image_id, local_updated_at, is_deleted) VALUES (?1, ?2, ?3, "
                      "CURRENT_TIMESTAMP, 0) ON CONFLICT(persona_id, source_image_id) DO UPDATE "
                      "SET is_deleted = 0, local_updated_at = CURRENT_TIMESTAMP"));
  QN_CHECK(stmt.bind_all(new_uuid_v4(), persona_id, source_image_id));
  QN_CHECK(stmt.exec());
  // Looked up by pair because the id bound above is not stored when the pair already had a row.
  QN_TRY(auto back,
         conn.prepare(SELECT_MAPPINGS + "WHERE persona_id = ?1 AND source_image_id = ?2 AND "
                                        "is_deleted = 0"));
  QN_CHECK(back.bind_all(persona_id, source_image_id));
  QN_TRY(auto live, db::first_row(back, PersonaSourceImageMappingRepository::map_row));
  if (!live) {
    return AppError::not_found("persona_source_image_mapping (" + persona_id + ", " +
                               source_image_id + ") not found after upsert");
  }
  return std::move(*live);
}

Status PersonaSourceImageMappingRepository::soft_delete_pair(const db::Connection& conn,
                                                             const std::string& persona_id,
                                                             const std::string& source_image_id) {
  // Matching live rows alone keeps the stamp of the first detach: a repeat changes nothing and
  // ends in the NotFound below.
  QN_TRY(auto stmt, conn.prepare("UPDATE persona_source_image_mappings SET is_deleted = 1, "
                                 "local_updated_at = CURRENT_TIMESTAMP WHERE persona_id = ?1 AND "
                                 "source_image_id = ?2 AND is_deleted = 0"));
  QN_CHECK(stmt.bind_all(persona_id, source_image_id));
  QN_CHECK(stmt.exec());
  // Must be read before another write on this connection replaces the count.
  if (conn.changes() == 0) {
    return AppError::not_found("no active mapping between persona " + persona_id +
                               " and source_image " + source_image_id);
  }
  return {};
}

Result<uint32_t> PersonaSourceImageMappingRepository::soft_delete_by_image(
    const db::Connection& conn, const std::string& source_image_id) {
  // An image without live links is no error here; the answer is 0.
  QN_TRY(auto stmt, conn.prepare("UPDATE persona_source_image_mappings SET is_deleted = 1, "
                                 "local_updated_at = CURRENT_TIMESTAMP WHERE source_image_id = "
                                 "?1 AND is_deleted = 0"));
  QN_CHECK(stmt.bind(1, source_image_id));
  QN_CHECK(stmt.exec());
  return static_cast<uint32_t>(conn.changes());
}

Result<std::vector<PersonaSourceImageMapping>> PersonaSourceImageMappingRepository::list_by_image(
    const db::Connection& conn, const std::string& source_image_id) {
  // Oldest link first, so that a card lists its personas in the order they were attached.
  QN_TRY(auto stmt,
         conn.prepare(SELECT_MAPPINGS + "WHERE source_image_id = ?1 AND is_deleted = 0 ORDER BY "
                                        "created_at, rowid"));
  QN_CHECK(stmt.bind(1, source_image_id));
  return db::collect_rows(stmt, map_row);
}

Result<std::vector<PersonaSourceImageMapping>> PersonaSourceImageMappingRepository::list_all(
    const db::Connection& conn) {
  QN_TRY(auto stmt,
         conn.prepare(SELECT_MAPPINGS + "WHERE is_deleted = 0 ORDER BY created_at, rowid"));
  return db::collect_rows(stmt, map_row);
}

Result<std::vector<PersonaSourceImageMapping>>
PersonaSourceImageMappingRepository::list_dirty_since(const db::Connection& conn,
                                                      const std::string& since) {
  // The comparison is strict and the clock counts whole seconds: with since at 10:00:05, a row
  // stamped 10:00:05 is left out and one at 10:00:06 is listed.
  QN_TRY(auto stmt,
         conn.prepare(SELECT_MAPPINGS + "WHERE local_updated_at > ?1 AND source_image_id NOT IN "
                                        "(SELECT id FROM source_images WHERE is_demo = 1) ORDER BY "
                                        "local_updated_at ASC"));
  QN_CHECK(stmt.bind(1, since));
  return db::collect_rows(stmt, map_row);
}

// The stamp is copied from the incoming row, not taken from the clock, so later merges still
// compare the time of the original change. The text of rows is pasted in as SQL. A SELECT there
// needs a WHERE clause, even a trivial one, or SQLite may read the ON of ON CONFLICT as a join
// condition.
std::string PersonaSourceImageMappingRepository::merge_synced_sql(std::string_view rows) {
  return "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, "
         "local_updated_at, is_deleted) " +
         std::string(rows) +
         " ON CONFLICT(id) DO UPDATE SET persona_id = excluded.persona_id, source_image_id = "
         "excluded.source_image_id, local_updated_at = excluded.local_updated_at, is_deleted = "
         "excluded.is_deleted WHERE excluded.local_updated_at > "
         "persona_source_image_mappings.local_updated_at";
}

Status PersonaSourceImageMappingRepository::bind_synced(db::Statement& stmt,
                                                        const PersonaSourceImageMapping& row) {
  // Same order as the column list in merge_synced_sql; created_at is not carried over.
  return stmt.bind_all(row.id, row.persona_id, row.source_image_id, row.local_updated_at,
                       row.is_deleted);
}

Result<PersonaSourceImageMapping> PersonaSourceImageMappingRepository::upsert_from_sync(
    const db::Connection& conn, const PersonaSourceImageMapping& row) {
  QN_TRY(auto stmt, conn.prepare(merge_synced_sql(db::values_placeholders(SYNCED_COLUMNS))));
  QN_CHECK(bind_synced(stmt, row));
  QN_CHECK(stmt.exec());
  // No is_deleted filter, since the row that wins may be a tombstone. When the local row is as new
  // or newer, the statement succeeds without a change and this answers the local row.
  QN_TRY(auto back, conn.prepare(SELECT_MAPPINGS + "WHERE id = ?1"));
  QN_CHECK(back.bind(1, row.id));
  QN_TRY(auto stored, db::first_row(back, PersonaSourceImageMappingRepository::map_row));
  if (!stored) {
    return AppError::not_found("persona_source_image_mapping " + row.id +
                               " not found after upsert");
  }
  return std::move(*stored);
}

}  // namespace qn
