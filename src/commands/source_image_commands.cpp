#include "commands/source_image_commands.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "app/state.h"
#include "base/utf8.h"
#include "db/transaction.h"
#include "library/cascade.h"
#include "library/storage.h"
#include "library/vault_search/vault_search.h"
#include "repositories/persona_repository.h"
#include "repositories/persona_source_image_mapping_repository.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/source_image_repository.h"

namespace qn::commands {

namespace fs = std::filesystem;

namespace {

// A stored path as the page loads it: absolute under the data directory. A stored absolute
// path, or one that names no file of the library, is answered as stored.
void make_path_absolute(const fs::path& data_dir, std::string& stored) {
  if (auto path = storage::resolve_image_path(data_dir, stored)) {
    stored = utf8::to_valid(path->string());
  }
}

}  // namespace

Result<fs::path> created_app_data_dir(const CommandContext& ctx) {
  QN_TRY(std::string dir, shell_app_data_dir(ctx.shell));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return AppError::io_errno(ec.value());
  return fs::path(dir);
}

void make_absolute(const fs::path& data_dir, SourceImage& image) {
  make_path_absolute(data_dir, image.image_local_path);
  if (image.thumbnail_local_path) {
    make_path_absolute(data_dir, *image.thumbnail_local_path);
    return;
  }
  // A picture that got no thumbnail because its data does not decode answers the mark its
  // thumbnail job left, so its card can say so. Only pictures that had a thumbnail job can
  // have one: the look is spared the small ones, the bulk of a gallery without thumbnails.
  const std::uint32_t longer = std::max(image.width.value_or(0), image.height.value_or(0));
  const bool had_thumbnail_job = longer == 0 || longer > storage::THUMBNAIL_MAX_SIDE;
  if (had_thumbnail_job && storage::marked_damaged(data_dir, image.id)) {
    image.thumbnail_local_path = storage::damage_mark_relative_path(image.id);
    make_path_absolute(data_dir, *image.thumbnail_local_path);
  }
}

namespace {

// Runs a read of images on a pooled connection and answers them with absolute paths; the data
// directory is resolved before the database is touched.
template <typename Read>
auto with_absolute_paths(CommandContext& ctx, Read&& read)
    -> decltype(read(std::declval<const db::Connection&>())) {
  QN_TRY(std::string dir, shell_app_data_dir(ctx.shell));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_TRY(auto value, read(*conn));
  const fs::path data_dir(dir);
  using Value = std::decay_t<decltype(value)>;
  if constexpr (std::is_same_v<Value, SourceImage>) {
    make_absolute(data_dir, value);
  } else if constexpr (std::is_same_v<Value, std::optional<SourceImage>>) {
    if (value) make_absolute(data_dir, *value);
  } else if constexpr (std::is_same_v<Value, VaultSearchPage>) {
    for (auto& image : value.items) make_absolute(data_dir, image);
  } else {
    for (auto& image : value) make_absolute(data_dir, image);
  }
  return value;
}

}  // namespace

Result<std::vector<SourceImage>> list_source_images(CommandContext& ctx, std::string persona_id) {
  return with_absolute_paths(ctx, [&](const db::Connection& c) {
    return SourceImageRepository::list_by_persona(c, persona_id);
  });
}

Result<std::optional<SourceImage>> get_source_image(CommandContext& ctx, std::string id) {
  return with_absolute_paths(
      ctx, [&](const db::Connection& c) { return SourceImageRepository::get(c, id); });
}

Result<SourceImage> update_source_image(CommandContext& ctx, std::string id,
                                        std::optional<std::string> original_name,
                                        std::optional<std::string> metadata) {
  return with_absolute_paths(ctx, [&](const db::Connection& c) {
    return SourceImageRepository::update(c, id, original_name, metadata);
  });
}

Result<SourceImage> update_source_image_subject_type(CommandContext& ctx, std::string id,
                                                     std::optional<std::string> subject_type,
                                                     std::string source) {
  return with_absolute_paths(ctx, [&](const db::Connection& c) {
    return SourceImageRepository::set_subject_type(c, id, subject_type, source);
  });
}

Result<codec::Unit> delete_source_image(CommandContext& ctx, std::string id) {
  QN_TRY(std::string dir, shell_app_data_dir(ctx.shell));
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_TRY(auto files, db::run_in_transaction(*conn, [&] {
           return cascade::soft_delete_source_image_cascade(*conn, id);
         }));
  // The row says whether the image exists; a file left behind never undoes the delete.
  if (files) {
    storage::delete_stored_image_best_effort(dir, files->image_local_path);
    if (files->thumbnail_local_path) {
      storage::delete_stored_image_best_effort(dir, *files->thumbnail_local_path);
    }
  }
  return codec::Unit{};
}

Result<PersonaSourceImageMapping> create_persona_source_image_mapping(CommandContext& ctx,
                                                                      std::string persona_id,
                                                                      std::string source_image_id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return PersonaSourceImageMappingRepository::create(*conn, persona_id, source_image_id);
}

Result<codec::Unit> detach_persona_source_image_mapping(CommandContext& ctx, std::string persona_id,
                                                        std::string source_image_id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  QN_CHECK(cascade::detach_persona_source_image_mapping(*conn, persona_id, source_image_id));
  return codec::Unit{};
}

Result<std::vector<PersonaSourceImageMapping>> list_persona_source_image_mappings_by_image(
    CommandContext& ctx, std::string source_image_id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return PersonaSourceImageMappingRepository::list_by_image(*conn, source_image_id);
}

Result<std::vector<PersonaSourceImageMapping>> list_all_persona_source_image_mappings(
    CommandContext& ctx) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  return PersonaSourceImageMappingRepository::list_all(*conn);
}

Result<std::vector<SourceImage>> list_all_source_images(CommandContext& ctx) {
  return with_absolute_paths(ctx, SourceImageRepository::list_all);
}

Result<std::vector<SourceImage>> list_unmapped_source_images(CommandContext& ctx) {
  return with_absolute_paths(ctx, SourceImageRepository::list_unmapped);
}

Result<VaultSearchPage> search_vault_images_paginated(CommandContext& ctx, VaultSearchInput input) {
  return with_absolute_paths(
      ctx, [&](const db::Connection& c) { return vault_search::search_paginated(c, input); });
}

Result<SourceImageDeleteImpact> get_source_image_delete_impact(CommandContext& ctx,
                                                               std::string source_image_id) {
  QN_TRY(auto conn, ctx.state->db_pool.get());
  SourceImageDeleteImpact impact;
  QN_TRY(auto mappings, PersonaSourceImageMappingRepository::list_by_image(*conn, source_image_id));
  for (const auto& m : mappings) {
    QN_TRY(auto persona, PersonaRepository::get(*conn, m.persona_id));
    if (persona) impact.mapped_persona_names.push_back(std::move(persona->name));
  }
  QN_TRY(auto chunks, PromptChunkRepository::list_by_source_image(*conn, source_image_id));
  impact.chunk_count = static_cast<int32_t>(chunks.size());
  return impact;
}

}  // namespace qn::commands
