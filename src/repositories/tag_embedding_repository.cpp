/*
 * Stores tag embeddings in one SQLite table and reads them back. Both reads build on the same
 * column list and pass through the same row mapper, so a save answers with a row decoded exactly
 * as a full listing would decode it.
 */
#include "repositories/tag_embedding_repository.h"

namespace qn {

namespace {

// The column order is the index order map_row reads by, so change both together. Being a literal,
// it joins the clause written after it at compile time.
#define QN_SELECT_EMBEDDINGS \
  "SELECT tag_key, tag_text, model_id, dim, embedding, created_at FROM tag_embeddings"

Result<TagEmbedding> map_row(const db::Row& row) {
  TagEmbedding e;
  QN_TRY(e.tag_key, row.text(0));
  QN_TRY(e.tag_text, row.text(1));
  QN_TRY(e.model_id, row.text(2));
  QN_TRY(e.dim, row.i32(3));
  QN_TRY(e.embedding, row.blob(4));
  QN_TRY(e.created_at, row.text(5));
  return e;
}

}  // namespace

// The inner block ends the upsert statement's life before the read-back is prepared.
Result<TagEmbedding> TagEmbeddingRepository::save(const db::Connection& conn,
                                                  const NewTagEmbedding& entry) {
  {
    QN_TRY(auto stmt, conn.prepare("INSERT INTO tag_embeddings (tag_key, tag_text, model_id, dim, "
                                   "embedding) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(tag_key) "
                                   "DO UPDATE SET tag_text = excluded.tag_text, model_id = "
                                   "excluded.model_id, dim = excluded.dim, embedding = "
                                   "excluded.embedding"));
    QN_CHECK(stmt.bind_all(entry.tag_key, entry.tag_text, entry.model_id, entry.dim));
    // Parameter 5 follows the four that bind_all fills.
    QN_CHECK(stmt.bind_blob(5, entry.embedding.data(), entry.embedding.size()));
    QN_CHECK(stmt.exec());
  }
  QN_TRY(auto stmt, conn.prepare(QN_SELECT_EMBEDDINGS " WHERE tag_key = ?1"));
  QN_CHECK(stmt.bind(1, entry.tag_key));
  QN_TRY(auto rows, db::collect_rows(stmt, map_row));
  if (rows.empty()) return AppError::database("Query returned no rows");
  return std::move(rows.front());
}

Result<std::vector<TagEmbedding>> TagEmbeddingRepository::list_all(const db::Connection& conn) {
  QN_TRY(auto stmt, conn.prepare(QN_SELECT_EMBEDDINGS " ORDER BY tag_key ASC"));
  return db::collect_rows(stmt, map_row);
}

}  // namespace qn
