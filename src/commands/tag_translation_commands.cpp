#include "commands/tag_translation_commands.h"

#include "app/state.h"
#include "library/tag_index/reads.h"
#include "repositories/tag_translation_repository.h"

namespace qn::commands {

Result<std::vector<TagTranslation>> get_cached_tag_translations(CommandContext& ctx,
                                                                std::vector<std::string> tags,
                                                                std::string language) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return TagTranslationRepository::get_cached(*conn, tags, language);
}

Result<UntranslatedTagBacklog> get_untranslated_tag_backlog(CommandContext& ctx,
                                                            std::string language,
                                                            std::vector<std::string> exclude,
                                                            uint32_t limit) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return tag_index::get_untranslated_backlog(*conn, language, exclude, limit);
}

Result<uint32_t> purge_invalid_tag_translations(CommandContext& ctx, std::string language) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return TagTranslationRepository::purge_invalid(*conn, language);
}

Result<TagTranslationStatusPage> list_tag_translation_status(CommandContext& ctx,
                                                             std::string language,
                                                             std::string search,
                                                             std::vector<std::string> processing,
                                                             uint32_t offset, uint32_t limit) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return tag_index::list_translation_status(*conn, language, search, processing, offset, limit);
}

Result<codec::Unit> delete_tag_translation(CommandContext& ctx, std::string tag_en,
                                           std::string language) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_CHECK(TagTranslationRepository::delete_one(*conn, tag_en, language));
  return codec::Unit{};
}

Result<bool> revert_manual_tag_translation(CommandContext& ctx, std::string tag_en,
                                           std::string language) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return TagTranslationRepository::revert_manual(*conn, tag_en, language);
}

Result<std::vector<TagTranslation>> save_tag_translations(
    CommandContext& ctx, std::vector<NewTagTranslation> translations) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_TRY(auto tx, db::Transaction::begin(*conn));
  std::vector<TagTranslation> saved;
  saved.reserve(translations.size());
  for (const auto& t : translations) {
    QN_TRY(auto row, TagTranslationRepository::save(*conn, t));
    saved.push_back(std::move(row));
  }
  QN_CHECK(tx.commit());
  return saved;
}

Result<codec::Unit> clear_tag_translations(CommandContext& ctx) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_CHECK(TagTranslationRepository::delete_all(*conn));
  return codec::Unit{};
}

}  // namespace qn::commands
