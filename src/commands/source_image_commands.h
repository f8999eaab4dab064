// The library's synchronous image commands: reads one at a time, by persona, for the whole
// vault, for the Inbox and page by page; rename and subject type; the full delete and its
// impact summary; attaching images to personas, detaching them and listing the links.
//
// Images leave here with absolute file paths; the store keeps them relative to the app data
// directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "codec/codec.h"
#include "commands/command_context.h"
#include "models/persona_source_image_mapping.h"
#include "models/source_image.h"

namespace qn::commands {

// The app data directory, created with its missing parents when it is not there (Io on failure).
Result<std::filesystem::path> created_app_data_dir(const CommandContext& ctx);

// The image as it leaves the back end: its stored paths made absolute under the data directory.
void make_absolute(const std::filesystem::path& data_dir, SourceImage& image);

Result<std::vector<SourceImage>> list_source_images(CommandContext& ctx, std::string persona_id);
// Null, not a failure, for a missing or deleted id.
Result<std::optional<SourceImage>> get_source_image(CommandContext& ctx, std::string id);
Result<SourceImage> update_source_image(CommandContext& ctx, std::string id,
                                        std::optional<std::string> original_name,
                                        std::optional<std::string> metadata);
Result<SourceImage> update_source_image_subject_type(CommandContext& ctx, std::string id,
                                                     std::optional<std::string> subject_type,
                                                     std::string source);
// The image, its mappings and its chunks in one transaction; its files afterwards, best effort.
Result<codec::Unit> delete_source_image(CommandContext& ctx, std::string id);
Result<PersonaSourceImageMapping> create_persona_source_image_mapping(CommandContext& ctx,
                                                                      std::string persona_id,
                                                                      std::string source_image_id);
Result<codec::Unit> detach_persona_source_image_mapping(CommandContext& ctx, std::string persona_id,
                                                        std::string source_image_id);
Result<std::vector<PersonaSourceImageMapping>> list_persona_source_image_mappings_by_image(
    CommandContext& ctx, std::string source_image_id);
Result<std::vector<PersonaSourceImageMapping>> list_all_persona_source_image_mappings(
    CommandContext& ctx);
Result<std::vector<SourceImage>> list_all_source_images(CommandContext& ctx);
Result<std::vector<SourceImage>> list_unmapped_source_images(CommandContext& ctx);
Result<VaultSearchPage> search_vault_images_paginated(CommandContext& ctx, VaultSearchInput input);
Result<SourceImageDeleteImpact> get_source_image_delete_impact(CommandContext& ctx,
                                                               std::string source_image_id);

}  // namespace qn::commands
