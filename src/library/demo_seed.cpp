#include "library/demo_seed.h"

#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "db/transaction.h"
#include "library/storage.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/source_image_repository.h"
#include "tags/tag_extraction.h"

namespace qn::demo_seed {

namespace fs = std::filesystem;

namespace {

Status check_input(const DemoSeedInput& input) {
  if (!is_uuid(input.id)) return AppError::invalid_input("demo id is not a valid identifier");
  if (input.chunks.empty() || input.chunks.size() > MAX_DEMO_CHUNKS) {
    return AppError::invalid_input("demo seed needs 1-" + std::to_string(MAX_DEMO_CHUNKS) +
                                   " chunks");
  }
  // The bounds every chunk writer keeps.
  for (const NewPromptChunk& chunk : input.chunks) {
    if (auto problem = tag_extraction::chunk_text_problem(chunk.text_en)) {
      return AppError::invalid_input(std::move(*problem));
    }
  }
  if (input.metadata.size() > MAX_DEMO_METADATA_BYTES) {
    return AppError::invalid_input("demo metadata is too large");
  }
  if (!nlohmann::json::accept(input.metadata)) {
    return AppError::invalid_input("demo metadata is not valid JSON");
  }
  return {};
}

// The rows of a new guide image; `stored` is set once its file is written.
Result<std::optional<SourceImage>> write_seed(const db::Connection& conn, const fs::path& data_dir,
                                              const DemoSeedInput& input,
                                              std::optional<std::string>& stored) {
  // Checked under the write lock: a seed that waited for another one finds its row here and
  // never touches the file that row points at.
  QN_TRY(bool exists, demo_row_exists(conn, input.id));
  if (exists) return std::optional<SourceImage>();
  QN_TRY(stored,
         storage::store_image_bytes(data_dir, input.id, DEMO_IMAGE_EXTENSION, DEMO_IMAGE_PNG));
  QN_CHECK(SourceImageRepository::create_with_id(conn, input.id, *stored, input.original_name,
                                                 input.metadata));
  QN_CHECK(SourceImageRepository::mark_demo(conn, input.id));
  if (auto size = storage::file_size_bytes(data_dir, *stored)) {
    QN_CHECK(SourceImageRepository::set_file_size_bytes(conn, input.id, *size));
  }
  if (auto dims = storage::probe_dimensions(data_dir, *stored)) {
    QN_CHECK(SourceImageRepository::set_dimensions(conn, input.id, dims->width, dims->height));
  }
  if (input.subject_type) {
    QN_CHECK(SourceImageRepository::set_subject_type(conn, input.id, input.subject_type,
                                                     std::string(SUBJECT_TYPE_SOURCE_MODEL)));
  }
  for (const NewPromptChunk& chunk : input.chunks) {
    QN_CHECK(PromptChunkRepository::create(conn, input.id, chunk));
  }
  QN_TRY(auto row, SourceImageRepository::get(conn, input.id));
  if (!row) return AppError::not_found("source_image " + input.id + " not found after seeding");
  return row;
}

}  // namespace

Result<bool> demo_row_exists(const db::Connection& conn, const std::string& id) {
  return SourceImageRepository::exists_any(conn, id);
}

Result<std::optional<SourceImage>> seed_demo_image(const db::Connection& conn,
                                                   const fs::path& app_data_dir,
                                                   const DemoSeedInput& input) {
  QN_CHECK(check_input(input));
  QN_TRY(bool exists, demo_row_exists(conn, input.id));
  if (exists) return std::optional<SourceImage>();

  std::optional<std::string> stored;
  auto seeded =
      db::run_in_transaction(conn, [&] { return write_seed(conn, app_data_dir, input, stored); });
  if (seeded.ok()) return seeded;
  // Rolled back. When a seed of the same id committed meanwhile, this one simply lost.
  auto now = demo_row_exists(conn, input.id);
  if (now.ok() && *now) return std::optional<SourceImage>();
  if (stored) storage::delete_stored_image_best_effort(app_data_dir, *stored);
  return seeded;
}

}  // namespace qn::demo_seed
