#include "commands/sync_commands.h"

#include "app/state.h"
#include "repositories/persona_repository.h"
#include "repositories/persona_source_image_mapping_repository.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/source_image_repository.h"
#include "repositories/tag_translation_repository.h"
#include "sync/oauth_loopback.h"
#include "sync/sync_bundle.h"
#include "sync/sync_local.h"

namespace qn::commands {

namespace {

template <typename Store>
auto dirty_rows(CommandContext& ctx, const std::string& since)
    -> decltype(Store::list_dirty_since(std::declval<const db::Connection&>(), since)) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return Store::list_dirty_since(*conn, since);
}

template <typename Store, typename Row>
Result<Row> synced_row(CommandContext& ctx, const Row& row) {
  QN_CHECK(sync_bundle::check_synced_row(row));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return Store::upsert_from_sync(*conn, row);
}

}  // namespace

Result<DeviceInfo> get_device_info(CommandContext& ctx) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return sync_local::ensure_device_identity(*conn);
}

Result<std::vector<Persona>> list_dirty_personas(CommandContext& ctx, std::string since) {
  return dirty_rows<PersonaRepository>(ctx, since);
}

Result<std::vector<SourceImage>> list_dirty_source_images(CommandContext& ctx, std::string since) {
  return dirty_rows<SourceImageRepository>(ctx, since);
}

Result<std::vector<PromptChunk>> list_dirty_prompt_chunks(CommandContext& ctx, std::string since) {
  return dirty_rows<PromptChunkRepository>(ctx, since);
}

Result<std::vector<PersonaSourceImageMapping>> list_dirty_persona_source_image_mappings(
    CommandContext& ctx, std::string since) {
  return dirty_rows<PersonaSourceImageMappingRepository>(ctx, since);
}

Result<std::vector<TagTranslationBundleRow>> list_dirty_tag_translations(CommandContext& ctx,
                                                                         std::string since) {
  return dirty_rows<TagTranslationRepository>(ctx, since);
}

Result<Persona> upsert_synced_persona(CommandContext& ctx, Persona row) {
  return synced_row<PersonaRepository>(ctx, row);
}

Result<SourceImage> upsert_synced_source_image(CommandContext& ctx, SourceImage row) {
  return synced_row<SourceImageRepository>(ctx, row);
}

Result<PromptChunk> upsert_synced_prompt_chunk(CommandContext& ctx, PromptChunk row) {
  return synced_row<PromptChunkRepository>(ctx, row);
}

Result<PersonaSourceImageMapping> upsert_synced_persona_source_image_mapping(
    CommandContext& ctx, PersonaSourceImageMapping row) {
  return synced_row<PersonaSourceImageMappingRepository>(ctx, row);
}

Result<uint32_t> apply_sync_bundle(CommandContext& ctx, SyncBundleRows rows) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return sync_bundle::apply_sync_bundle(*conn, rows);
}

Result<uint16_t> start_oauth_loopback(CommandContext& ctx, std::string event_name,
                                      std::optional<std::string> state) {
  return oauth_loopback::start_listener(event_name, ctx.shell, std::move(state));
}

}  // namespace qn::commands
