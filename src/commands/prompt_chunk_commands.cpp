#include "commands/prompt_chunk_commands.h"

#include "app/state.h"
#include "db/transaction.h"
#include "repositories/prompt_chunk_repository.h"
#include "tags/tag_extraction.h"

namespace qn::commands {

namespace {

// Every chunk write, single-chunk ones included, runs in one write transaction, so a chunk's
// row and its tag rows never part, even when a save of the same image runs in between.
using Repo = PromptChunkRepository;

// Refused before any write: one text past the bounds leaves the image's chunks as they were.
Status check_text(std::string_view text) {
  if (auto problem = tag_extraction::chunk_text_problem(text)) {
    return AppError::invalid_input(std::move(*problem));
  }
  return {};
}

Status check_texts(const std::vector<NewPromptChunk>& chunks) {
  for (const auto& chunk : chunks) QN_CHECK(check_text(chunk.text_en));
  return {};
}

}  // namespace

Result<std::vector<PromptChunk>> save_prompt_chunks(CommandContext& ctx,
                                                    std::string source_image_id,
                                                    std::vector<NewPromptChunk> chunks) {
  QN_CHECK(check_texts(chunks));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_CHECK(db::run_in_transaction(
      *conn, [&] { return Repo::replace_image_chunks(*conn, source_image_id, chunks); }));
  return Repo::list_by_source_image(*conn, source_image_id);
}

Result<std::vector<PromptChunk>> append_prompt_chunks(CommandContext& ctx,
                                                      std::string source_image_id,
                                                      std::vector<PromptChunkTextUpdate> updates,
                                                      std::vector<NewPromptChunk> creates) {
  for (const auto& update : updates) QN_CHECK(check_text(update.text_en));
  QN_CHECK(check_texts(creates));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_CHECK(db::run_in_transaction(
      *conn, [&] { return Repo::append(*conn, source_image_id, updates, creates); }));
  return Repo::list_by_source_image(*conn, source_image_id);
}

Result<PromptChunk> create_prompt_chunk(CommandContext& ctx, std::string source_image_id,
                                        NewPromptChunk input) {
  QN_CHECK(check_text(input.text_en));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return db::run_in_transaction(*conn, [&] { return Repo::create(*conn, source_image_id, input); });
}

Result<std::vector<PromptChunk>> list_prompt_chunks(CommandContext& ctx,
                                                    std::string source_image_id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return Repo::list_by_source_image(*conn, source_image_id);
}

Result<std::vector<PromptChunk>> list_prompt_chunks_by_persona(CommandContext& ctx,
                                                               std::string persona_id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return Repo::list_by_persona(*conn, persona_id);
}

Result<std::vector<PromptChunk>> list_all_prompt_chunks(CommandContext& ctx) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return Repo::list_all(*conn);
}

Result<PromptChunk> update_prompt_chunk(CommandContext& ctx, std::string id, std::string text_en) {
  QN_CHECK(check_text(text_en));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return db::run_in_transaction(*conn, [&] { return Repo::update(*conn, id, text_en); });
}

Result<codec::Unit> delete_prompt_chunk(CommandContext& ctx, std::string id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_CHECK(db::run_in_transaction(*conn, [&] { return Repo::soft_delete(*conn, id); }));
  return codec::Unit{};
}

}  // namespace qn::commands
