#include "repositories/prompt_chunk_repository.h"

namespace qn {

Result<PromptChunk> PromptChunkRepository::map_row(const db::Row& row) {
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

Status PromptChunkRepository::soft_delete_by_source_image(const db::Connection& conn,
                                                          const std::string& source_image_id) {
  // Tags first, while the chunks are still live.
  QN_TRY(auto tags, conn.prepare("DELETE FROM chunk_tags WHERE chunk_id IN ( SELECT id FROM "
                                 "prompt_chunks WHERE source_image_id = ?1 AND is_deleted = 0 )"));
  QN_CHECK(tags.bind(1, source_image_id));
  QN_CHECK(tags.exec());
  QN_TRY(auto chunks, conn.prepare("UPDATE prompt_chunks SET is_deleted = 1, local_updated_at = "
                                   "CURRENT_TIMESTAMP WHERE source_image_id = ?1 AND is_deleted "
                                   "= 0"));
  QN_CHECK(chunks.bind(1, source_image_id));
  return chunks.exec();
}

Result<std::vector<PromptChunk>> PromptChunkRepository::list_by_source_image(
    const db::Connection& conn, const std::string& source_image_id) {
  QN_TRY(auto stmt, conn.prepare("SELECT id, source_image_id, category, text_en, confidence, "
                                 "created_at, local_updated_at, is_deleted FROM prompt_chunks "
                                 "WHERE source_image_id = ?1 AND is_deleted = 0 ORDER BY "
                                 "created_at ASC"));
  QN_CHECK(stmt.bind(1, source_image_id));
  return db::collect_rows(stmt, map_row);
}

}  // namespace qn
