#include "commands/import_commands.h"

#include <algorithm>
#include <filesystem>

#include "app/state.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "commands/source_image_commands.h"
#include "db/transaction.h"
#include "library/library_jobs.h"
#include "library/storage.h"
#include "library/thumbnail_jobs.h"
#include "repositories/persona_source_image_mapping_repository.h"
#include "repositories/source_image_repository.h"

namespace qn::commands {

namespace fs = std::filesystem;

namespace {

struct CopiedImage {
  std::string stored;
  std::optional<std::uint32_t> size;
  std::optional<storage::Dimensions> dimensions;
};

// The file work of an import: the copy, then its size and header-only dimensions.
Result<CopiedImage> import_copy_task(const fs::path& data_dir, const std::string& id,
                                     const fs::path& source) {
  QN_TRY(std::string stored, storage::import_image(data_dir, id, source));
  CopiedImage copy{stored, storage::file_size_bytes(data_dir, stored),
                   storage::probe_dimensions(data_dir, stored)};
  return copy;
}

Result<SourceImage> write_import(const db::Connection& conn, const std::string& id,
                                 const std::optional<std::string>& original_name,
                                 const CopiedImage& copy,
                                 const std::optional<std::string>& initial_persona_id) {
  return db::run_in_transaction(conn, [&]() -> Result<SourceImage> {
    QN_TRY(SourceImage row, SourceImageRepository::create_with_id(conn, id, copy.stored,
                                                                  original_name, std::nullopt));
    if (copy.size) {
      QN_TRY(row, SourceImageRepository::set_file_size_bytes(conn, id, *copy.size));
    }
    if (copy.dimensions) {
      QN_TRY(row, SourceImageRepository::set_dimensions(conn, id, copy.dimensions->width,
                                                        copy.dimensions->height));
    }
    if (initial_persona_id) {
      // A persona id of no row at all fails on the foreign key, and with it the import.
      QN_CHECK(PersonaSourceImageMappingRepository::create(conn, *initial_persona_id, id));
    }
    return row;
  });
}

}  // namespace

Result<SourceImage> import_source_image(CommandContext& ctx, std::string source_path,
                                        std::optional<std::string> initial_persona_id,
                                        std::string import_id) {
  QN_TRY(const fs::path data_dir, created_app_data_dir(ctx));

  const std::string id = new_uuid_v4();
  const fs::path source(source_path);
  std::optional<std::string> original_name;
  if (source.has_filename()) original_name = utf8::to_valid(source.filename().string());

  AppState& state = *ctx.state;
  // A reset waits for this import's writes, and cancels it unless its row is already written.
  library_jobs::Ticket ticket;
  if (state::take_import_cancelled(state, import_id)) return AppError::cancelled();
  auto writing = ticket.begin_write();
  if (!writing) return AppError::cancelled();
  QN_TRY(CopiedImage copy, import_copy_task(data_dir, id, source));
  // The copy is the import's work in flight until its row is written or it is removed again;
  // then its mark goes, on every way out below. A copy that could not be removed keeps its
  // mark, by which the next start removes it.
  struct InFlight {
    const fs::path& dir;
    const std::string& id;
    bool copy_left = false;
    ~InFlight() {
      if (!copy_left) storage::end_import(dir, id);
    }
  } in_flight{data_dir, id};
  const auto withdraw = [&] {
    in_flight.copy_left = !storage::delete_stored_image_best_effort(data_dir, copy.stored);
  };
  // Past this check the import can no longer be withdrawn.
  if (state::take_import_cancelled(state, import_id) || ticket.cancelled()) {
    withdraw();
    return AppError::cancelled();
  }

  auto row = [&]() -> Result<SourceImage> {
    QN_TRY(auto conn, state.db_pool.get());
    return write_import(*conn, id, original_name, copy, initial_persona_id);
  }();
  if (!row.ok()) {
    // No row points at the copy: leave no orphan behind.
    withdraw();
    return row;
  }

  const bool small = copy.dimensions && std::max(copy.dimensions->width, copy.dimensions->height) <=
                                            storage::THUMBNAIL_MAX_SIDE;
  if (!small)
    thumbnail_jobs::spawn_thumbnail_generation_task({ctx.state->db_pool, ctx.shell}, data_dir, id,
                                                    copy.stored);
  make_absolute(data_dir, *row);
  return row;
}

Result<codec::Unit> cancel_pending_import(CommandContext& ctx, std::string import_id) {
  state::mark_import_cancelled(*ctx.state, import_id);
  return codec::Unit{};
}

}  // namespace qn::commands
