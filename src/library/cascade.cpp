#include "library/cascade.h"

#include "repositories/persona_repository.h"
#include "repositories/persona_source_image_mapping_repository.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/prompt_template_repository.h"
#include "repositories/source_image_repository.h"

namespace qn::cascade {

Result<std::optional<ImageFiles>> soft_delete_source_image_cascade(const db::Connection& conn,
                                                                   const std::string& image_id) {
  // Read first: once soft-deleted, the row is invisible to this read.
  QN_TRY(auto image, SourceImageRepository::get(conn, image_id));
  QN_CHECK(PersonaSourceImageMappingRepository::soft_delete_by_image(conn, image_id));
  QN_CHECK(PromptChunkRepository::soft_delete_by_source_image(conn, image_id));
  QN_CHECK(SourceImageRepository::soft_delete(conn, image_id));
  if (!image) return std::optional<ImageFiles>();
  return std::optional<ImageFiles>(
      ImageFiles{std::move(image->image_local_path), std::move(image->thumbnail_local_path)});
}

Status soft_delete_persona_cascade(const db::Connection& conn, const std::string& persona_id) {
  QN_TRY(auto images, SourceImageRepository::list_by_persona(conn, persona_id));
  for (const auto& image : images) {
    QN_CHECK(PersonaSourceImageMappingRepository::soft_delete_pair(conn, persona_id, image.id));
  }
  QN_CHECK(PromptTemplateRepository::clear_persona(conn, persona_id));
  return PersonaRepository::soft_delete(conn, persona_id);
}

Status detach_persona_source_image_mapping(const db::Connection& conn,
                                           const std::string& persona_id,
                                           const std::string& image_id) {
  return PersonaSourceImageMappingRepository::soft_delete_pair(conn, persona_id, image_id);
}

}  // namespace qn::cascade
