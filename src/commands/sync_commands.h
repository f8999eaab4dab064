// What the sync engine exchanges with the stores row by row: the device's identity, the rows
// of each synced table changed after a cursor, and single rows merged from the drive. Each
// command makes one store call on one pooled connection, in autocommit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/command_context.h"
#include "models/persona.h"
#include "models/persona_source_image_mapping.h"
#include "models/prompt_chunk.h"
#include "models/source_image.h"
#include "models/sync_local.h"
#include "models/tag_translation.h"

namespace qn::commands {

Result<DeviceInfo> get_device_info(CommandContext& ctx);

// Rows whose local_updated_at sorts after `since` ("" gives all), tombstones included, oldest
// change first; the demo card and its chunks and mappings never. Image paths stay relative.
Result<std::vector<Persona>> list_dirty_personas(CommandContext& ctx, std::string since);
Result<std::vector<SourceImage>> list_dirty_source_images(CommandContext& ctx, std::string since);
Result<std::vector<PromptChunk>> list_dirty_prompt_chunks(CommandContext& ctx, std::string since);
Result<std::vector<PersonaSourceImageMapping>> list_dirty_persona_source_image_mappings(
    CommandContext& ctx, std::string since);
Result<std::vector<TagTranslationBundleRow>> list_dirty_tag_translations(CommandContext& ctx,
                                                                         std::string since);

// Newest-wins merges; each answers the row as stored afterwards, so an older incoming row
// answers the local one.
Result<Persona> upsert_synced_persona(CommandContext& ctx, Persona row);
// Both stored paths must be plain relative storage paths before a connection is taken; the
// store then keeps the image under images/ and the thumbnail under thumbnails/.
Result<SourceImage> upsert_synced_source_image(CommandContext& ctx, SourceImage row);
Result<PromptChunk> upsert_synced_prompt_chunk(CommandContext& ctx, PromptChunk row);
Result<PersonaSourceImageMapping> upsert_synced_persona_source_image_mapping(
    CommandContext& ctx, PersonaSourceImageMapping row);

// A task: merges one device's metadata bundle in one transaction on one pooled connection and
// answers how many rows it took over.
Result<uint32_t> apply_sync_bundle(CommandContext& ctx, SyncBundleRows rows);

// Starts the sign-in redirect listener and answers its port; the event named `event_name`
// carries the redirect's code, state and error, or the time-out.
Result<uint16_t> start_oauth_loopback(CommandContext& ctx, std::string event_name,
                                      std::optional<std::string> state);

}  // namespace qn::commands
