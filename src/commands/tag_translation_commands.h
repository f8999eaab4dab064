// The commands over the tag translation store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "codec/codec.h"
#include "commands/command_context.h"
#include "models/tag_translation.h"

namespace qn::commands {

Result<std::vector<TagTranslation>> get_cached_tag_translations(CommandContext& ctx,
                                                                std::vector<std::string> tags,
                                                                std::string language);
Result<UntranslatedTagBacklog> get_untranslated_tag_backlog(CommandContext& ctx,
                                                            std::string language,
                                                            std::vector<std::string> exclude,
                                                            uint32_t limit);
Result<uint32_t> purge_invalid_tag_translations(CommandContext& ctx, std::string language);
Result<TagTranslationStatusPage> list_tag_translation_status(CommandContext& ctx,
                                                             std::string language,
                                                             std::string search,
                                                             std::vector<std::string> processing,
                                                             uint32_t offset, uint32_t limit);
Result<codec::Unit> delete_tag_translation(CommandContext& ctx, std::string tag_en,
                                           std::string language);
Result<bool> revert_manual_tag_translation(CommandContext& ctx, std::string tag_en,
                                           std::string language);
// The whole batch in one transaction: the first failing entry leaves none of them saved.
Result<std::vector<TagTranslation>> save_tag_translations(
    CommandContext& ctx, std::vector<NewTagTranslation> translations);
Result<codec::Unit> clear_tag_translations(CommandContext& ctx);

}  // namespace qn::commands
