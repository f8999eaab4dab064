// The tag commands: the stored tag embeddings, and the catalogue, co-occurring tags and
// insights export aggregated over the prompt chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "commands/command_context.h"
#include "models/prompt_chunk.h"
#include "models/tag_embedding.h"

namespace qn::commands {

Result<std::vector<TagEmbedding>> list_all_tag_embeddings(CommandContext& ctx);
// All entries in one transaction: the first failing entry leaves none of them written.
Result<std::vector<TagEmbedding>> save_tag_embeddings(CommandContext& ctx,
                                                      std::vector<NewTagEmbedding> entries);

// Arguments go to the store unchanged: no trimming or lower-casing, no clamping of the limit.
Result<std::vector<TagCatalogEntry>> get_tag_catalog(CommandContext& ctx,
                                                     std::optional<std::string> persona_id);
Result<std::vector<CooccurringTagEntry>> get_cooccurring_tags(CommandContext& ctx,
                                                              std::string tag_key,
                                                              std::optional<std::string> persona_id,
                                                              uint32_t limit);
Result<std::vector<TagInsightsExportRow>> get_tag_insights_export(
    CommandContext& ctx, std::optional<std::string> persona_id);
Result<std::vector<TagCatalogEntry>> get_persona_tag_frequencies(CommandContext& ctx,
                                                                 std::string persona_id);

}  // namespace qn::commands
