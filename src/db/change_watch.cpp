#include "db/change_watch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "db/connection.h"

namespace qn::db::change_watch {

namespace {

// SQLite's automatic checkpoint at its default page count, as a replaced hook's argument; SQLite
// carries the count in the pointer itself.
// NOLINTNEXTLINE(performance-no-int-to-ptr)
void* const DEFAULT_CHECKPOINT = reinterpret_cast<void*>(intptr_t{1000});
// Beyond this many rows in one transaction (a whole-table merge) a follower reads everything
// again rather than row by row, and the list stops growing.
constexpr size_t MOST_CHANGES = 50'000;

// One connection's changes since its last commit. Only the connection's own thread touches
// it, from the hooks and from after_next_commit.
struct State {
  sqlite3* db = nullptr;
  std::vector<Change> changes;
  bool overflow = false;
  bool chunks_changed = false;
  std::vector<Change> chunk_changes;  // rows of prompt_chunks and of its full-text content
  bool chunk_overflow = false;
  bool dropping = false;  // the statement being prepared drops a watched table
  std::vector<void (*)(sqlite3*)> after_commit;
  // The argument of the WAL hook ours stands in for while armed: the pool's checkpoint
  // request or SQLite's automatic checkpoint.
  void* replaced = DEFAULT_CHECKPOINT;
};

// Never destroyed: a pool a detached job still holds at exit closes its connections after the
// static objects are gone.
struct States {
  std::mutex mu;
  std::unordered_map<sqlite3*, std::unique_ptr<State>> by_db;
};
States& states() {
  static auto* const s = new States;
  return *s;
}
std::atomic<Listener> g_listener{nullptr};
std::atomic<ChunkListener> g_chunk_listener{nullptr};
std::atomic<RollbackListener> g_rollback_listener{nullptr};
std::atomic<uint64_t> g_chunk_generation{0};

int on_commit(void* arg, sqlite3* db, const char* schema, int frames) {
  auto* st = static_cast<State*>(arg);
  auto callbacks = std::move(st->after_commit);
  st->after_commit.clear();
  auto changes = std::move(st->changes);
  st->changes.clear();
  const bool overflow = st->overflow;
  st->overflow = false;
  void* const replaced = st->replaced;
  const bool chunks_changed = st->chunks_changed;
  auto chunk_changes = std::move(st->chunk_changes);
  st->chunk_changes.clear();
  const bool chunk_overflow = st->chunk_overflow;
  st->chunk_overflow = false;
  if (chunks_changed) {
    st->chunks_changed = false;
    g_chunk_generation.fetch_add(1);
  }
  for (auto f : callbacks) f(db);
  if (Listener listener = g_listener.load(); listener && (overflow || !changes.empty())) {
    listener(db, changes, overflow);
  }
  if (ChunkListener listener = g_chunk_listener.load(); listener && chunks_changed) {
    listener(db, chunk_changes, chunk_overflow);
  }
  restore_wal_hook(db, replaced);
  return run_replaced_wal_hook(replaced, db, schema, frames);
}

// Puts the commit hook in place, keeping the one it replaces (the pool's checkpoint request, or
// SQLite's automatic checkpoint whose argument is its page count) unless it is ours already;
// setting it again on every change also survives a PRAGMA that put the automatic one back.
void arm(sqlite3* db, State* st) {
  void* previous = sqlite3_wal_hook(db, &on_commit, st);
  if (previous != st) st->replaced = previous;
}

void on_row(void* arg, int op, const char* database, const char* table, sqlite3_int64 rowid) {
  (void)op;
  Table which;
  if (std::strcmp(table, "source_images") == 0) {
    which = Table::SourceImages;
  } else if (std::strcmp(table, "persona_source_image_mappings") == 0) {
    which = Table::PersonaImageMappings;
  } else if (std::strncmp(table, "prompt_chunks", 13) == 0) {
    auto* st = static_cast<State*>(arg);
    st->chunks_changed = true;
    const bool row = std::strcmp(table, "prompt_chunks") == 0;
    if ((row || std::strcmp(table, "prompt_chunks_fts_content") == 0) &&
        std::strcmp(database, "main") == 0 && !st->chunk_overflow) {
      if (st->chunk_changes.size() >= MOST_CHANGES) {
        st->chunk_overflow = true;
        st->chunk_changes.clear();
        st->chunk_changes.shrink_to_fit();
      } else {
        st->chunk_changes.push_back({row ? Table::Chunks : Table::ChunkTexts, rowid});
      }
    }
    arm(st->db, st);
    return;
  } else {
    return;
  }
  if (std::strcmp(database, "main") != 0) return;
  auto* st = static_cast<State*>(arg);
  if (st->changes.size() >= MOST_CHANGES) {
    st->overflow = true;
    st->changes.clear();
    st->changes.shrink_to_fit();
  }
  if (!st->overflow) st->changes.push_back({which, rowid});
  arm(st->db, st);
}

void on_rollback(void* arg) {
  auto* st = static_cast<State*>(arg);
  st->changes.clear();
  st->overflow = false;
  st->chunks_changed = false;
  st->chunk_changes.clear();
  st->chunk_overflow = false;
  if (RollbackListener listener = g_rollback_listener.load()) listener(st->db);
}

bool watched_table(const char* table, const char* database) {
  return table && database && std::strcmp(database, "main") == 0 &&
         (std::strcmp(table, "source_images") == 0 ||
          std::strcmp(table, "persona_source_image_mappings") == 0 ||
          std::strcmp(table, "prompt_chunks") == 0 ||
          std::strcmp(table, "prompt_chunks_fts_content") == 0);
}

// A DELETE without WHERE would otherwise empty a table in one step, reporting no rows: asked
// to ignore the delete, SQLite removes the rows one by one instead. Dropping a table deletes
// its rows the same way to check foreign keys, which must go through (the schema then changes,
// and a follower reads everything again).
int on_authorize(void* arg, int action, const char* table, const char*, const char* database,
                 const char*) {
  auto* st = static_cast<State*>(arg);
  if (action == SQLITE_DROP_TABLE && watched_table(table, database)) {
    st->dropping = true;
  } else if (action == SQLITE_DELETE && watched_table(table, database)) {
    if (!st->dropping) return SQLITE_IGNORE;
    st->dropping = false;
  }
  return SQLITE_OK;
}

State* state_of(sqlite3* db) {
  std::lock_guard lk(states().mu);
  auto it = states().by_db.find(db);
  return it == states().by_db.end() ? nullptr : it->second.get();
}

}  // namespace

void install(sqlite3* db) {
  State* st;
  {
    std::lock_guard lk(states().mu);
    auto& slot = states().by_db[db];
    slot = std::make_unique<State>();
    st = slot.get();
  }
  st->db = db;
  sqlite3_update_hook(db, &on_row, st);
  sqlite3_rollback_hook(db, &on_rollback, st);
  sqlite3_set_authorizer(db, &on_authorize, st);
}

void uninstall(sqlite3* db) {
  sqlite3_update_hook(db, nullptr, nullptr);
  sqlite3_rollback_hook(db, nullptr, nullptr);
  sqlite3_set_authorizer(db, nullptr, nullptr);
  // Leaves the commit hook as it stood before the watch armed itself.
  std::unique_ptr<State> gone;
  {
    std::lock_guard lk(states().mu);
    auto it = states().by_db.find(db);
    if (it == states().by_db.end()) return;
    gone = std::move(it->second);
    states().by_db.erase(it);
  }
  restore_wal_hook(db, gone->replaced);
}

void set_listener(Listener listener) { g_listener.store(listener); }

void set_chunk_listener(ChunkListener listener) { g_chunk_listener.store(listener); }

void set_rollback_listener(RollbackListener listener) { g_rollback_listener.store(listener); }

uint64_t chunk_generation() { return g_chunk_generation.load(); }

void after_next_commit(sqlite3* db, void (*f)(sqlite3*)) {
  State* st = state_of(db);
  if (!st) {
    install(db);
    st = state_of(db);
  }
  if (std::find(st->after_commit.begin(), st->after_commit.end(), f) == st->after_commit.end()) {
    st->after_commit.push_back(f);
  }
  arm(db, st);
}

}  // namespace qn::db::change_watch
