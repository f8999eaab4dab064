#include "app/startup.h"

#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/data_folder_lock.h"
#include "app/local_reset.h"
#include "app/state.h"
#include "app/token_usage_pruning.h"
#include "db/migrations.h"
#include "host/shell_api.h"
#include "library/chunk_text_index.h"
#include "library/import_leftovers.h"
#include "library/library_jobs.h"
#include "library/startup_backfill.h"
#include "library/storage.h"
#include "library/vault_search/vault_view.h"
#include "secure_storage/memory_backend.h"
#include "secure_storage/vault.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

StartupResult failed(StartupResult r, std::string text) {
  r.state.reset();
  r.error = std::move(text);
  return r;
}

// Steps 5 to 9: the pool, then one connection for the migrations and the repairs, given back
// before anything else may use the database. What was found damaged and mended goes to
// `repairs`, for the window to tell.
Result<db::DbPool> open_database(const fs::path& dir, const db::PoolOptions& options,
                                 StartupRepairs& repairs) {
  const std::string file = (dir / DATABASE_FILE_NAME).string();
  // Only a run that did not end normally leaves an import's leftovers (the sweep walks every
  // item folder) or, most likely, a torn index (the thorough check reads all of it).
  const bool ended_normally = import_leftovers::take_clean_exit_mark(dir);
  // Before the pool: a damaged index may not even open, and a connection that met it keeps what
  // it read of it.
  repairs.text_index_rebuilt = chunk_text_index::repair(file, !ended_normally);
  QN_TRY(auto pool, db::DbPool::create(file, options));
  {
    QN_TRY(auto conn, pool.get());
    QN_CHECK(db::run_migrations(conn.conn()));
    // Before the repairs, which would otherwise measure copies nothing points at.
    if (!ended_normally) {
      QN_TRY(size_t kept, import_leftovers::remove(dir, conn.conn()));
      if (kept > 0) {
        repairs.kept_pictures = static_cast<uint32_t>(kept);
        repairs.pictures_folder = (dir / storage::IMAGES_DIR).string();
      }
    }
    QN_CHECK(startup_backfill::backfill_dimensions(dir, conn.conn()));
    QN_CHECK(startup_backfill::repair_exif_orientation(dir, conn.conn()));
  }
  return pool;
}

}  // namespace

void configure_process_allocator() {
  // The big answers (the template list is ~35 MB of small blocks, freed together) would by
  // default go back to the system after every call and be faulted in again on the next, at a
  // cost above the work itself. Up to 64 MiB kept free at the top of each heap is reused by the
  // next call instead; it stays resident only once a call has needed that much.
  mallopt(M_TOP_PAD, 64 << 20);
  // That pad is kept by every heap, and glibc gives each new thread a heap of its own up to
  // eight per core: the image decoder's worker threads alone then held over 1 GB of freed
  // memory during a thumbnail backfill (two heaps still over 400 MB). One heap for every
  // thread keeps it to the decodes' own working set and a single pad.
  mallopt(M_ARENA_MAX, 1);
}

StartupResult setup_application(const StartupConfig& config) {
  StartupResult result;
  if (config.app_data_dir) {
    result.app_data_dir = *config.app_data_dir;
  } else {
    auto resolved = resolve_app_data_dir();
    if (!resolved.ok()) return failed(std::move(result), resolved.error().detail());
    result.app_data_dir = *resolved;
  }
  const fs::path dir = result.app_data_dir;

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failed(std::move(result), AppError::io_errno(ec.value()).detail());

  // Before anything else in the folder: a process that finds it in use stops here, having
  // neither wiped, swept nor migrated anything under the one that uses it.
  auto lock = DataFolderLock::take(dir);
  if (!lock.ok()) return failed(std::move(result), lock.error().detail());
  result.folder_lock = *lock;

  if (danger_zone::reset_pending(dir)) {
    // A restart in this process: the wiped library's background jobs are cancelled first, and
    // none of them writes into the folder from then on, however long its decode still runs.
    library_jobs::cancel_all_then([&] { danger_zone::apply_pending_reset(dir); });
  }

  StartupRepairs repairs;
  auto pool = open_database(dir, config.pool_options, repairs);
  if (!pool.ok()) return failed(std::move(result), pool.error().text());

  start_token_usage_pruning(*pool);
  vault_view::start_build(*pool);

  std::shared_ptr<KeychainBackend> keychain = config.keychain;
  if (!keychain) {
    // A shell that names no keychain gets one that holds nothing and reports so.
    auto none = std::make_shared<MemoryKeychainBackend>();
    none->set_mode(MemoryKeychainBackend::Mode::Unavailable);
    keychain = none;
  }
  result.state = std::make_shared<AppState>(std::move(pool).value(),
                                            std::make_shared<Vault>(std::move(keychain)));
  result.state->folder_lock = result.folder_lock;
  result.state->startup_repairs.set(repairs);
  return result;
}

}  // namespace qn
