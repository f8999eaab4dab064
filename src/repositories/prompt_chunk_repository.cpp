#include "repositories/prompt_chunk_repository.h"

#include <optional>

#include "base/uuid.h"
#include "codec/codec.h"
#include "db/statements.h"
#include "repositories/chunk_writes.h"
#include "tags/tag_extraction.h"

namespace qn {

namespace {

// Every read selects these eight columns in this order; map_row reads them.
#define QN_CHUNK_COLUMNS \
  "id, source_image_id, category, text_en, confidence, created_at, local_updated_at, is_deleted"
#define QN_SELECT_CHUNKS "SELECT " QN_CHUNK_COLUMNS " FROM prompt_chunks"

Result<PromptChunk> map_row(const db::Row& row) {
  PromptChunk c;
  QN_TRY(c.id, row.text(0));
  QN_TRY(c.source_image_id, row.text(1));
  QN_TRY(c.category, row.text(2));
  QN_TRY(c.text_en, row.text(3));
  QN_TRY(c.confidence, row.f64(4));
  QN_TRY(c.created_at, row.text(5));
  QN_TRY(c.local_updated_at, row.text(6));
  QN_TRY(c.is_deleted, row.flag(7));
  return c;
}

template <typename... Args>
Result<std::vector<PromptChunk>> query(const db::Connection& conn, std::string_view sql,
                                       const Args&... args) {
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(stmt.bind_all(args...));
  return db::collect_rows(stmt, map_row);
}

template <typename... Args>
Result<std::optional<PromptChunk>> query_one(const db::Connection& conn, std::string_view sql,
                                             const Args&... args) {
  QN_TRY(auto rows, query(conn, sql, args...));
  if (rows.empty()) return std::optional<PromptChunk>();
  return std::optional<PromptChunk>(std::move(rows.front()));
}

// What a chunk write changed: one chunk, or the chunks of one image.
struct Changed {
  const std::string& id;
  bool image = false;
};
Changed chunk(const std::string& id) { return {id}; }
Changed chunks_of_image(const std::string& id) { return {id, true}; }

// The tag-aggregate index reads back what a write named once it has committed.
void note(const db::Connection& conn, Changed changed) {
  if (changed.image) {
    chunk_writes::note_image_chunks_changed(conn, changed.id);
  } else {
    chunk_writes::note_chunk_changed(conn, changed.id);
  }
}

// Every statement that changes prompt_chunks or chunk_tags goes through here (the tag inserts
// only ever follow a delete made here), so whatever must accompany a chunk write has one
// place: naming the change to the tag-aggregate index. Answers how many rows the statement
// itself changed.
template <typename... Args>
Result<int64_t> write(const db::Connection& conn, Changed changed, std::string_view sql,
                      const Args&... args) {
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(stmt.bind_all(args...));
  auto done = stmt.exec();
  // Named even when it failed: part of a statement may stand until the caller rolls back.
  note(conn, changed);
  QN_CHECK(done);
  return conn.changes();
}

// The tag rule's pairs for a text, in order; the chunk has no tag rows when this runs.
Status insert_tags(const db::Connection& conn, const std::string& chunk_id,
                   const std::vector<tag_extraction::ExtractedTag>& tags) {
  if (tags.empty()) return {};
  QN_TRY(auto stmt,
         conn.prepare("INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES (?1, ?2, ?3)"));
  Status done;
  for (const auto& t : tags) {
    done = stmt.bind_all(chunk_id, t.tag_key, t.tag_en);
    if (done.ok()) done = stmt.exec();
    if (!done.ok()) break;
  }
  // Outside a transaction each insert has committed on its own, after the delete was noted.
  note(conn, chunk(chunk_id));
  return done;
}

// A new live chunk with a fresh id and these tag rows; answers the id.
Result<std::string> insert_chunk(const db::Connection& conn, const std::string& source_image_id,
                                 const NewPromptChunk& input,
                                 const std::vector<tag_extraction::ExtractedTag>& tags) {
  std::string id = new_uuid_v4();
  QN_CHECK(write(conn, chunk(id),
                 "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, confidence, "
                 "local_updated_at) VALUES (?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP)",
                 id, source_image_id, input.category, input.text_en, input.confidence));
  QN_CHECK(insert_tags(conn, id, tags));  // a fresh id has no tag rows to clear
  return id;
}

Result<PromptChunk> read_back(const db::Connection& conn, const std::string& id,
                              const char* after) {
  QN_TRY(auto chunk, PromptChunkRepository::get(conn, id));
  if (!chunk) return AppError::not_found("prompt_chunk " + id + " not found after " + after);
  return std::move(*chunk);
}

}  // namespace

Result<PromptChunk> PromptChunkRepository::create(const db::Connection& conn,
                                                  const std::string& source_image_id,
                                                  const NewPromptChunk& input) {
  QN_TRY(const std::string id,
         insert_chunk(conn, source_image_id, input, tag_extraction::extract_tags(input.text_en)));
  return read_back(conn, id, "insert");
}

Status PromptChunkRepository::replace_image_chunks(const db::Connection& conn,
                                                   const std::string& source_image_id,
                                                   const std::vector<NewPromptChunk>& chunks) {
  // Each chunk runs the same few statements: prepared once for the whole save.
  db::KeptStatements kept(conn);
  const uint64_t named_before = chunk_writes::named_writes(conn);
  QN_CHECK(soft_delete_by_source_image(conn, source_image_id));
  // What the save leaves, for the tag index to lay in after the commit without reading the
  // chunks back: each one's row id and stored time (text, as the column's default writes it).
  std::vector<chunk_writes::WrittenChunk> written;
  bool described = true;
  for (const auto& input : chunks) {
    auto tags = tag_extraction::extract_tags(input.text_en);
    QN_TRY(std::string id, insert_chunk(conn, source_image_id, input, tags));
    QN_TRY(auto stored, conn.prepare("SELECT rowid, created_at FROM prompt_chunks WHERE id = ?1 "
                                     "AND typeof(created_at) = 'text'"));
    QN_CHECK(stored.bind_all(id));
    QN_TRY(bool found, stored.step());
    if (!found) {
      described = false;
      continue;
    }
    chunk_writes::WrittenChunk w;
    QN_TRY(w.rowid, stored.row().i64(0));
    QN_TRY(w.created_at, stored.row().text(1));
    w.id = std::move(id);
    w.source_image_id = source_image_id;
    w.category = input.category;
    for (auto& t : tags) w.tags.emplace_back(std::move(t.tag_key), std::move(t.tag_en));
    written.push_back(std::move(w));
  }
  if (described) {
    chunk_writes::note_image_chunks_replaced(conn, source_image_id, std::move(written),
                                             named_before);
  }
  return {};
}

Result<PromptChunk> PromptChunkRepository::update(const db::Connection& conn, const std::string& id,
                                                  const std::string& text_en) {
  // Only a live row: a chunk that a concurrent save soft-deleted stays the tombstone it is.
  QN_TRY(int64_t changed, write(conn, chunk(id),
                                "UPDATE prompt_chunks SET text_en = ?1, local_updated_at = "
                                "CURRENT_TIMESTAMP WHERE id = ?2 AND is_deleted = 0",
                                text_en, id));
  if (changed == 0) return AppError::not_found("prompt_chunk " + id + " not found after update");
  QN_CHECK(replace_tags(conn, id, text_en));
  return read_back(conn, id, "update");
}

Status PromptChunkRepository::replace_tags(const db::Connection& conn, const std::string& chunk_id,
                                           std::string_view text_en) {
  QN_CHECK(write(conn, chunk(chunk_id), "DELETE FROM chunk_tags WHERE chunk_id = ?1", chunk_id));
  return insert_tags(conn, chunk_id, tag_extraction::extract_tags(text_en));
}

Status PromptChunkRepository::soft_delete(const db::Connection& conn, const std::string& id) {
  QN_CHECK(write(conn, chunk(id),
                 "UPDATE prompt_chunks SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP "
                 "WHERE id = ?1",
                 id));
  QN_CHECK(write(conn, chunk(id), "DELETE FROM chunk_tags WHERE chunk_id = ?1", id));
  return {};
}

Status PromptChunkRepository::soft_delete_by_source_image(const db::Connection& conn,
                                                          const std::string& source_image_id) {
  // Tags first, while the chunks to delete are still the live ones.
  QN_CHECK(write(conn, chunks_of_image(source_image_id),
                 "DELETE FROM chunk_tags WHERE chunk_id IN (SELECT id FROM prompt_chunks WHERE "
                 "source_image_id = ?1 AND is_deleted = 0)",
                 source_image_id));
  QN_CHECK(write(conn, chunks_of_image(source_image_id),
                 "UPDATE prompt_chunks SET is_deleted = 1, local_updated_at = CURRENT_TIMESTAMP "
                 "WHERE source_image_id = ?1 AND is_deleted = 0",
                 source_image_id));
  return {};
}

Status PromptChunkRepository::append(const db::Connection& conn, const std::string& source_image_id,
                                     const std::vector<PromptChunkTextUpdate>& updates,
                                     const std::vector<NewPromptChunk>& creates) {
  for (const auto& u : updates) {
    QN_TRY(auto chunk, get(conn, u.id));
    if (!chunk || chunk->source_image_id != source_image_id) {
      return AppError::not_found("prompt_chunk " + u.id + " not found on source image " +
                                 source_image_id);
    }
    QN_CHECK(update(conn, u.id, u.text_en));
  }
  for (const auto& c : creates) QN_CHECK(create(conn, source_image_id, c));
  return {};
}

Result<std::optional<PromptChunk>> PromptChunkRepository::get(const db::Connection& conn,
                                                              const std::string& id) {
  return query_one(conn, QN_SELECT_CHUNKS " WHERE id = ?1 AND is_deleted = 0", id);
}

// The lists break ties of created_at (a save writes its chunks within one second) by rowid,
// that is by insertion order.
Result<std::vector<PromptChunk>> PromptChunkRepository::list_by_source_image(
    const db::Connection& conn, const std::string& source_image_id) {
  return query(conn,
               QN_SELECT_CHUNKS
               " WHERE source_image_id = ?1 AND is_deleted = 0 "
               "ORDER BY created_at ASC, rowid ASC",
               source_image_id);
}

Result<std::vector<PromptChunk>> PromptChunkRepository::list_by_persona(
    const db::Connection& conn, const std::string& persona_id) {
  return query(
      conn,
      "SELECT prompt_chunks.id, prompt_chunks.source_image_id, prompt_chunks.category, "
      "prompt_chunks.text_en, prompt_chunks.confidence, prompt_chunks.created_at, "
      "prompt_chunks.local_updated_at, prompt_chunks.is_deleted FROM prompt_chunks "
      "INNER JOIN source_images ON source_images.id = prompt_chunks.source_image_id "
      "INNER JOIN persona_source_image_mappings psim ON psim.source_image_id = source_images.id "
      "WHERE psim.persona_id = ?1 AND psim.is_deleted = 0 AND source_images.is_deleted = 0 "
      "AND prompt_chunks.is_deleted = 0 "
      "ORDER BY source_images.created_at ASC, source_images.rowid ASC, "
      "prompt_chunks.created_at ASC, prompt_chunks.rowid ASC",
      persona_id);
}

Result<std::vector<PromptChunk>> PromptChunkRepository::list_all(const db::Connection& conn) {
  return query(conn, QN_SELECT_CHUNKS " WHERE is_deleted = 0 ORDER BY created_at DESC, rowid DESC");
}

Result<std::vector<PromptChunk>> PromptChunkRepository::list_dirty_since(const db::Connection& conn,
                                                                         const std::string& since) {
  return query(conn,
               QN_SELECT_CHUNKS
               " WHERE local_updated_at > ?1 AND source_image_id NOT IN (SELECT id FROM "
               "source_images WHERE is_demo = 1) ORDER BY local_updated_at ASC, rowid ASC",
               since);
}

namespace {

std::string merge_synced_sql(std::string_view rows) {
  return "INSERT INTO prompt_chunks (" QN_CHUNK_COLUMNS ") " + std::string(rows) +
         " ON CONFLICT(id) DO UPDATE SET source_image_id = excluded.source_image_id, category = "
         "excluded.category, text_en = excluded.text_en, confidence = excluded.confidence, "
         "local_updated_at = excluded.local_updated_at, is_deleted = excluded.is_deleted "
         "WHERE excluded.local_updated_at > prompt_chunks.local_updated_at";
}

// Runs a prepared statement of the chunk tables, named to the index as write() names it; one
// over many chunks at once (a staged merge) names none, so the index is built again.
Result<int64_t> write_prepared(const db::Connection& conn, db::Statement& stmt,
                               std::optional<Changed> changed = std::nullopt) {
  auto done = stmt.exec();
  if (changed) {
    note(conn, *changed);
  } else {
    chunk_writes::note_chunk_write(conn);
  }
  QN_CHECK(done);
  return conn.changes();
}

template <typename... Args>
Result<int64_t> write_many(const db::Connection& conn, std::string_view sql, const Args&... args) {
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(stmt.bind_all(args...));
  return write_prepared(conn, stmt);
}

}  // namespace

Status PromptChunkRepository::bind_synced(db::Statement& stmt, const PromptChunk& row) {
  return stmt.bind_all(row.id, row.source_image_id, row.category, row.text_en, row.confidence,
                       row.created_at, row.local_updated_at, row.is_deleted);
}

Status PromptChunkRepository::stage_synced_tags(const db::Connection& conn, std::string_view staged,
                                                std::string_view staged_tags) {
  // Columns of a staged row: c1 id, c4 text_en, c7 local_updated_at, c8 is_deleted. Each row
  // whose tags are staged also gets a mark (its order, NULL, NULL), tags or not.
  QN_CHECK(db::index_staged_table(conn, staged));
  QN_CHECK(db::create_staged_table(conn, staged_tags, 3));
  QN_TRY(auto pick, conn.prepare("SELECT s.seq, s.c4 FROM temp." + std::string(staged) +
                                 " AS s LEFT JOIN main.prompt_chunks AS c ON c.id = s.c1 WHERE "
                                 "s.c8 = 0 AND (c.id IS NULL OR s.c7 > c.local_updated_at)"));
  QN_TRY(auto insert, conn.prepare(db::staged_insert_sql(staged_tags, 3)));
  while (true) {
    QN_TRY(bool has, pick.step());
    if (!has) break;
    QN_TRY(int64_t seq, pick.row().i64(0));
    QN_TRY(std::string_view text, pick.row().text_view(1));
    QN_CHECK(insert.bind_all(seq, std::optional<std::string>(), std::optional<std::string>()));
    QN_CHECK(insert.exec());
    for (const auto& tag : tag_extraction::extract_tags(text)) {
      QN_CHECK(insert.bind_all(seq, tag.tag_key, tag.tag_en));
      QN_CHECK(insert.exec());
    }
  }
  return db::index_staged_table(conn, staged_tags);
}

Result<PromptChunkRepository::StagedMerge> PromptChunkRepository::merge_staged(
    const db::Connection& conn, std::string_view staged, std::string_view staged_tags) {
  const std::string rows = "temp." + std::string(staged);
  const std::string tags = "temp." + std::string(staged_tags);
  // The chunks the merge writes, found before it: those without a row, and those whose newest
  // staged stamp is newer than the stored one. The merge takes the first row with that stamp
  // (every row before it is older) and none after it, so that row is what stays: its staging
  // order goes with the id.
  QN_CHECK(db::create_staged_table(conn, "synced_chunks_written", 2));
  QN_CHECK(db::execute(conn,
                       "INSERT INTO temp.synced_chunks_written (c1, c2) SELECT s.c1, "
                       "(SELECT w.seq FROM " +
                           rows +
                           " AS w WHERE w.c1 = s.c1 ORDER BY w.c7 DESC, w.seq LIMIT 1) "
                           "FROM (SELECT c1, max(c7) AS newest FROM " +
                           rows +
                           " GROUP BY c1) AS s LEFT JOIN main.prompt_chunks AS c ON c.id "
                           "= s.c1 WHERE c.id IS NULL OR s.newest > c.local_updated_at"));
  StagedMerge merge;
  {
    QN_TRY(auto stmt, conn.prepare(merge_synced_sql(db::staged_rows_sql(staged, SYNCED_COLUMNS))));
    QN_TRY(int64_t changed, write_prepared(conn, stmt));
    merge.changed = static_cast<uint32_t>(changed);
  }
  QN_CHECK(write_many(conn,
                      "DELETE FROM chunk_tags WHERE chunk_id IN (SELECT c1 FROM "
                      "temp.synced_chunks_written)"));
  QN_CHECK(write_many(conn,
                      "INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) SELECT w.c1, t.c2, t.c3 "
                      "FROM temp.synced_chunks_written AS w CROSS JOIN " +
                          tags + " AS t ON t.c1 = w.c2 WHERE t.c2 IS NOT NULL"));
  // Live written rows whose tags were not staged.
  std::vector<std::pair<std::string, std::string>> untagged;
  {
    QN_TRY(auto stmt, conn.prepare("SELECT c.id, c.text_en FROM temp.synced_chunks_written AS w "
                                   "CROSS JOIN prompt_chunks AS c ON c.id = w.c1 WHERE "
                                   "c.is_deleted = 0 AND NOT EXISTS (SELECT 1 FROM " +
                                   tags + " AS t WHERE t.c1 = w.c2)"));
    while (true) {
      QN_TRY(bool has, stmt.step());
      if (!has) break;
      QN_TRY(auto id, stmt.row().text(0));
      QN_TRY(auto text, stmt.row().text(1));
      untagged.emplace_back(std::move(id), std::move(text));
    }
  }
  for (const auto& [id, text] : untagged) {
    QN_CHECK(insert_tags(conn, id, tag_extraction::extract_tags(text)));
  }
  QN_TRY(auto ids, conn.prepare("SELECT c1 FROM temp.synced_chunks_written ORDER BY seq"));
  while (true) {
    QN_TRY(bool has, ids.step());
    if (!has) break;
    QN_TRY(auto id, ids.row().text(0));
    merge.written.push_back(std::move(id));
  }
  ids = {};
  QN_CHECK(conn.exec("DROP TABLE temp.synced_chunks_written"));
  return merge;
}

Result<PromptChunk> PromptChunkRepository::upsert_from_sync(const db::Connection& conn,
                                                            const PromptChunk& row) {
  QN_TRY(auto stmt, conn.prepare(merge_synced_sql(db::values_placeholders(SYNCED_COLUMNS))));
  QN_CHECK(bind_synced(stmt, row));
  QN_TRY(int64_t changed, write_prepared(conn, stmt, chunk(row.id)));
  if (changed == 1) {
    if (row.is_deleted) {
      QN_CHECK(write(conn, chunk(row.id), "DELETE FROM chunk_tags WHERE chunk_id = ?1", row.id));
    } else {
      QN_CHECK(replace_tags(conn, row.id, row.text_en));
    }
  }
  QN_TRY(auto stored, query_one(conn, QN_SELECT_CHUNKS " WHERE id = ?1", row.id));
  if (!stored) return AppError::not_found("prompt_chunk " + row.id + " not found after upsert");
  return std::move(*stored);
}

Result<PromptChunkRepository::FullTextDeferral> PromptChunkRepository::FullTextDeferral::begin(
    const db::Connection& conn) {
  // A run of merges: the tag-aggregate index is built again once rather than following each.
  chunk_writes::note_chunk_write(conn);
  FullTextDeferral deferral(conn);
  QN_TRY(auto stmt, conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND "
                                 "tbl_name = 'prompt_chunks' AND name IN "
                                 "('trg_prompt_chunks_fts_insert', 'trg_prompt_chunks_fts_update') "
                                 "ORDER BY name"));
  std::vector<std::string> names;
  while (true) {
    QN_TRY(bool has, stmt.step());
    if (!has) break;
    QN_TRY(auto name, stmt.row().text(0));
    QN_TRY(auto sql, stmt.row().text(1));
    names.push_back(std::move(name));
    deferral.trigger_sql_.push_back(std::move(sql));
  }
  stmt = {};
  for (const auto& name : names) QN_CHECK(conn.exec("DROP TRIGGER \"" + name + "\""));
  return deferral;
}

Status PromptChunkRepository::FullTextDeferral::finish() {
  const db::Connection& conn = *conn_;
  if (!changed_.empty()) {
    // A chunk keeps its rowid through an upsert, and its full-text row shares that rowid. All
    // removals first, then the additions in rowid order: the index writes its pending terms
    // out whenever a row comes at or below the last one it took.
    constexpr const char* CHANGED_ROWIDS =
        "SELECT c.rowid FROM json_each(?1) AS j JOIN prompt_chunks AS c ON c.id = j.value";
    const std::string ids = codec::to_json_text(changed_);
    QN_TRY(auto drop, conn.prepare(std::string("DELETE FROM prompt_chunks_fts WHERE rowid IN (") +
                                   CHANGED_ROWIDS + ")"));
    QN_CHECK(drop.bind(1, ids));
    QN_CHECK(drop.exec());
    QN_TRY(
        auto add,
        conn.prepare(std::string("INSERT INTO prompt_chunks_fts (rowid, chunk_id, text_en) "
                                 "SELECT rowid, id, text_en FROM prompt_chunks WHERE rowid IN (") +
                     CHANGED_ROWIDS + ") ORDER BY rowid"));
    QN_CHECK(add.bind(1, ids));
    QN_CHECK(add.exec());
    changed_.clear();
  }
  for (const auto& sql : trigger_sql_) QN_CHECK(conn.exec(sql));
  trigger_sql_.clear();
  return {};
}

}  // namespace qn
