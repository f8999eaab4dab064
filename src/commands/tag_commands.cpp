#include "commands/tag_commands.h"

#include "app/state.h"
#include "library/tag_index/reads.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/tag_embedding_repository.h"

namespace qn::commands {

Result<std::vector<TagEmbedding>> list_all_tag_embeddings(CommandContext& ctx) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return TagEmbeddingRepository::list_all(*conn);
}

Result<std::vector<TagEmbedding>> save_tag_embeddings(CommandContext& ctx,
                                                      std::vector<NewTagEmbedding> entries) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_TRY(auto tx, db::Transaction::begin(*conn));
  std::vector<TagEmbedding> saved;
  saved.reserve(entries.size());
  for (const auto& entry : entries) {
    QN_TRY(auto row, TagEmbeddingRepository::save(*conn, entry));
    saved.push_back(std::move(row));
  }
  QN_CHECK(tx.commit());
  return saved;
}

Result<std::vector<TagCatalogEntry>> get_tag_catalog(CommandContext& ctx,
                                                     std::optional<std::string> persona_id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return tag_index::get_tag_catalog(*conn, persona_id);
}

Result<std::vector<CooccurringTagEntry>> get_cooccurring_tags(CommandContext& ctx,
                                                              std::string tag_key,
                                                              std::optional<std::string> persona_id,
                                                              uint32_t limit) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return tag_index::get_cooccurring_tags(*conn, tag_key, persona_id, limit);
}

Result<std::vector<TagInsightsExportRow>> get_tag_insights_export(
    CommandContext& ctx, std::optional<std::string> persona_id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return tag_index::get_tag_insights_export(*conn, persona_id);
}

Result<std::vector<TagCatalogEntry>> get_persona_tag_frequencies(CommandContext& ctx,
                                                                 std::string persona_id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return tag_index::get_persona_tag_frequencies(*conn, persona_id);
}

}  // namespace qn::commands
