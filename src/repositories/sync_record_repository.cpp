/*
 * Keeps the sync_records table, where provider and path together identify a row. upsert writes a
 * SyncRecord, list reads a provider's rows back through map_row, and delete_for_provider clears
 * them all at once.
 */
#include "repositories/sync_record_repository.h"

namespace qn {

namespace {
// map_row reads these by position, so the two must change together; upsert spells out its own
// list.
constexpr const char* COLUMNS =
    "provider, path, size_bytes, content_sha256, local_mtime_secs, remote_id, uploaded_at";
}

Result<std::vector<SyncRecord>> SyncRecordRepository::list(const db::Connection& conn,
                                                           const std::string& provider) {
  QN_TRY(auto stmt, conn.prepare(std::string("SELECT ") + COLUMNS +
                                 " FROM sync_records WHERE provider = ?1 ORDER BY path"));
  QN_CHECK(stmt.bind(1, provider));
  return db::collect_rows(stmt, map_row);
}

Result<uint64_t> SyncRecordRepository::delete_for_provider(const db::Connection& conn,
                                                           const std::string& provider) {
  QN_TRY(auto stmt, conn.prepare("DELETE FROM sync_records WHERE provider = ?1"));
  QN_CHECK(stmt.bind(1, provider));
  QN_CHECK(stmt.exec());
  // Read straight after the DELETE, before another write on the connection replaces the count; 0
  // when the provider had no rows.
  return static_cast<uint64_t>(conn.changes());
}

Status SyncRecordRepository::upsert(const db::Connection& conn, const SyncRecord& record) {
  // Six values are bound for seven columns: record.uploaded_at is ignored. On a conflict an absent
  // remote_id or mtime replaces the stored one too, so pass a complete record.
  QN_TRY(auto stmt,
         conn.prepare("INSERT INTO sync_records (provider, path, size_bytes, content_sha256, "
                      "local_mtime_secs, remote_id, uploaded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                      "CURRENT_TIMESTAMP) ON CONFLICT(provider, path) DO UPDATE SET size_bytes = "
                      "excluded.size_bytes, content_sha256 = excluded.content_sha256, "
                      "local_mtime_secs = excluded.local_mtime_secs, remote_id = "
                      "excluded.remote_id, uploaded_at = CURRENT_TIMESTAMP"));
  QN_CHECK(stmt.bind_all(record.provider, record.path, record.size_bytes, record.content_sha256,
                         record.local_mtime_secs, record.remote_id));
  return stmt.exec();
}

Result<SyncRecord> SyncRecordRepository::map_row(const db::Row& row) {
  SyncRecord r;
  QN_TRY(r.provider, row.text(0));
  QN_TRY(r.path, row.text(1));
  QN_TRY(r.size_bytes, row.i64(2));
  QN_TRY(r.content_sha256, row.text(3));
  QN_TRY(r.local_mtime_secs, row.opt_i64(4));
  QN_TRY(r.remote_id, row.opt_text(5));
  QN_TRY(r.uploaded_at, row.text(6));
  return r;
}

}  // namespace qn
