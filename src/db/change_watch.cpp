#include "db/change_watch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qn::db::change_watch {

namespace {

constexpr int DEFAULT_CHECKPOINT_PAGES = 1000;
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
  bool dropping = false;  // the statement being prepared drops a watched table
  std::vector<void (*)(sqlite3*)> after_commit;
  int checkpoint_pages = DEFAULT_CHECKPOINT_PAGES;
};

std::mutex g_states_mu;
std::unordered_map<sqlite3*, std::unique_ptr<State>> g_states;
std::atomic<Listener> g_listener{nullptr};
std::atomic<uint64_t> g_chunk_generation{0};

int on_commit(void* arg, sqlite3* db, const char* schema, int frames) {
  auto* st = static_cast<State*>(arg);
  auto callbacks = std::move(st->after_commit);
  st->after_commit.clear();
  auto changes = std::move(st->changes);
  st->changes.clear();
  const bool overflow = st->overflow;
  st->overflow = false;
  const int pages = st->checkpoint_pages;
  if (st->chunks_changed) {
    st->chunks_changed = false;
    g_chunk_generation.fetch_add(1);
  }
  for (auto f : callbacks) f(db);
  if (Listener listener = g_listener.load(); listener && (overflow || !changes.empty())) {
    listener(db, changes, overflow);
  }
  sqlite3_wal_autocheckpoint(db, pages);
  if (pages > 0 && frames >= pages) sqlite3_wal_checkpoint(db, schema);
  return SQLITE_OK;
}

// Puts the commit hook in place. The hook it replaces is SQLite's automatic checkpoint, whose
// argument is its page count (null when it is off), unless it is ours already; setting it
// again on every change also survives a PRAGMA that put the automatic one back meanwhile.
void arm(sqlite3* db, State* st) {
  void* previous = sqlite3_wal_hook(db, &on_commit, st);
  if (previous != st) st->checkpoint_pages = static_cast<int>(reinterpret_cast<intptr_t>(previous));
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
}

bool watched_table(const char* table, const char* database) {
  return table && database && std::strcmp(database, "main") == 0 &&
         (std::strcmp(table, "source_images") == 0 ||
          std::strcmp(table, "persona_source_image_mappings") == 0);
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
  std::lock_guard lk(g_states_mu);
  auto it = g_states.find(db);
  return it == g_states.end() ? nullptr : it->second.get();
}

}  // namespace

void install(sqlite3* db) {
  State* st;
  {
    std::lock_guard lk(g_states_mu);
    auto& slot = g_states[db];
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
  // Leaves the automatic checkpoint as it stood before the watch armed itself.
  std::unique_ptr<State> gone;
  {
    std::lock_guard lk(g_states_mu);
    auto it = g_states.find(db);
    if (it == g_states.end()) return;
    gone = std::move(it->second);
    g_states.erase(it);
  }
  sqlite3_wal_autocheckpoint(db, gone->checkpoint_pages);
}

void set_listener(Listener listener) { g_listener.store(listener); }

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
