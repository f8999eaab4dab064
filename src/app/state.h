// The application state every command receives: built once at start-up, lives until exit.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "db/connection.h"
#include "library/tag_index/tag_index.h"
#include "models/startup_repairs.h"

namespace qn {

class SecretVault;
class DataFolderLock;

// Ids of imports the user cancelled that the import task has not consumed yet.
class CancelledImports {
 public:
  void mark(const std::string& import_id);
  // Removes the id; true when it was there.
  bool take(const std::string& import_id);

 private:
  std::mutex mu_;
  std::set<std::string> ids_;
};

// What the start-up mended, until the page has asked for it once.
class StartupRepairsToTell {
 public:
  void set(const StartupRepairs& repairs);
  // What there is to tell, once; none when nothing was mended or it was taken already.
  std::optional<StartupRepairs> take();

 private:
  std::mutex mu_;
  std::optional<StartupRepairs> repairs_;
};

struct AppState {
  // The data folder stays locked as long as its database is in use: let go last.
  std::shared_ptr<DataFolderLock> folder_lock;
  // The tag index follows the chunk store's writes while the state lives: from start-up until
  // the shell lets the state go.
  tag_index::FollowingChunkWrites chunk_writes_followed;
  db::DbPool db_pool;
  std::shared_ptr<SecretVault> vault;
  CancelledImports cancelled_imports;
  StartupRepairsToTell startup_repairs;

  AppState(db::DbPool pool, std::shared_ptr<SecretVault> v)
      : db_pool(std::move(pool)), vault(std::move(v)) {}
};

namespace state {
inline void mark_import_cancelled(AppState& s, const std::string& id) {
  s.cancelled_imports.mark(id);
}
inline bool take_import_cancelled(AppState& s, const std::string& id) {
  return s.cancelled_imports.take(id);
}
}  // namespace state

}  // namespace qn
