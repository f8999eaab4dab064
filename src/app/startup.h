// Start-up of the back end, shared by the desktop shell and the devserver.
//
// Contract for the shells: call setup_application() once before any window or server exists
// (and again in-process after a restart). On success hand `state` to the dispatcher
// (Dispatcher::set_state) and show the window; on failure write failure_line() and a newline
// to standard error and end the process with a non-zero status.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "db/connection.h"
#include "secure_storage/keychain_backend.h"

namespace qn {

struct AppState;
class DataFolderLock;

inline constexpr const char* DATABASE_FILE_NAME = "quillnook.db";
inline constexpr const char* SETUP_FAILURE_PREFIX =
    "Failed to setup app: error encountered during setup hook: ";

struct StartupConfig {
  // The app data directory; none: $XDG_DATA_HOME (or ~/.local/share) + the identifier.
  std::optional<std::string> app_data_dir;
  // The keychain the vault reads; the shell picks it (Secret Service, or in memory).
  std::shared_ptr<KeychainBackend> keychain;
  db::PoolOptions pool_options = {};
};

struct StartupResult {
  std::shared_ptr<AppState> state;  // set on success
  std::string app_data_dir;         // the resolved directory, once step 2 succeeded
  // The data folder's lock, once taken. A shell keeps it for the process's life, through a
  // restart: the next start-up in the process shares it, and no other process takes the folder
  // in between.
  std::shared_ptr<DataFolderLock> folder_lock;
  std::string error;  // the failing step's text otherwise

  bool ok() const { return state != nullptr; }
  // "Failed to setup app: error encountered during setup hook: <error>"
  std::string failure_line() const { return SETUP_FAILURE_PREFIX + error; }
};

// Process-wide allocator settings (freed memory of a large answer is kept for the next one).
// Call once, first thing in main, before any thread starts.
void configure_process_allocator();

// In order: resolve and create the app data directory, lock it (a folder another process uses
// ends the start-up here), carry out a pending local-data reset, check the text search index
// and rebuild it when damaged, open the pool, run the migrations, clear what interrupted imports
// left and run the start-up image repairs on one connection, start the token-usage pruning,
// create the vault and build the state (the tag index follows the chunk writes while it lives).
// Lines about the reset and the repairs go to standard error, and what was mended waits in the
// state for the window to tell (take_startup_repairs); only the steps that must succeed make it
// fail.
StartupResult setup_application(const StartupConfig& config);

}  // namespace qn
