// The connection pool: every part of the back end reaches the database through it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::db {

// Run on every new connection before it enters the pool. busy_timeout comes first so
// that the switch to WAL waits for a lock instead of failing at once. Reads go through a
// memory map of the file: every connection shares the system's cache of it instead of
// copying pages through a small cache of its own (the library's searches and aggregates pass
// over whole indexes). A write's changed pages stay in the connection's own cache until its
// commit: at SQLite's default of 2 MB, a 17-chunk save on a large library (400-470 pages) sat at
// the edge, and past it SQLite wrote pages to the log mid-transaction, again at the commit, and
// read them back. 16 MB holds a save several times over, and the pages of the file beyond the
// memory map that saves keep reading.
inline constexpr const char* CONNECTION_SETUP_SCRIPT =
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA mmap_size = 1073741824;"
    "PRAGMA cache_size = -16384;";

struct PoolOptions {
  size_t max_size = 10;
  std::chrono::milliseconds connection_timeout{30'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds housekeeping_interval{30'000};
};

class PoolState;

// A connection borrowed from the pool; it goes back when this goes out of scope.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<PoolState> pool, std::unique_ptr<Connection> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_.get(); }
  Connection& conn() const { return *conn_; }

 private:
  void release();
  std::shared_ptr<PoolState> pool_;
  std::unique_ptr<Connection> conn_;
};

// While one is alive, the pool's connections on other threads wait for the database's write
// lock for as long as it takes instead of failing after the busy time-out (5 s): a sync bundle
// apply holds the lock for its whole length, and no user write may fail because one runs. The
// thread that made it waits for the lock as usual.
class LongWrite {
 public:
  LongWrite();
  ~LongWrite();
  LongWrite(const LongWrite&) = delete;
  LongWrite& operator=(const LongWrite&) = delete;

 private:
  bool outer_;
};

// While one is alive on a thread, `notice` runs there each time one of the pool's connections
// begins to wait for a lock (before its first sleep): the dispatcher then lets the calls queued
// behind a waiting write go on.
class OnLockWait {
 public:
  explicit OnLockWait(std::function<void()> notice);
  ~OnLockWait();
  OnLockWait(const OnLockWait&) = delete;
  OnLockWait& operator=(const OnLockWait&) = delete;

 private:
  std::function<void()> notice_;
  std::function<void()>* previous_;
};

// The pool's connections do not checkpoint on the thread that commits (SQLite's automatic
// checkpoint would copy the log back into the file and sync both inside the commit of
// whichever write crosses the threshold): after each commit that leaves the log at
// CHECKPOINT_FRAMES frames or more, they ask the pool's own checkpoint thread for a passive
// checkpoint, which neither readers nor writers wait for. A write on the command thread then
// stays as cheap as its own pages, also right after a large commit (a sync bundle's merge
// leaves ~90k frames, seconds of copying and syncing).
inline constexpr int CHECKPOINT_FRAMES = 1000;

// Code that takes a connection's WAL hook for a while (sqlite3_wal_hook answers the argument
// of the hook it replaced) hands each commit on to the replaced hook, the pool's checkpoint
// request or SQLite's automatic checkpoint, and then puts that hook back.
int run_replaced_wal_hook(void* replaced, sqlite3* db, const char* schema, int frames);
void restore_wal_hook(sqlite3* db, void* replaced);

// Test point reached on the pool's checkpoint thread after each checkpoint it ran, with the
// frames in the log and the frames copied back (both -1 when it could not run).
struct CheckpointRun {
  int log = -1;
  int copied = -1;
};
inline constexpr std::string_view CHECKPOINT_POINT = "db.checkpoint";
// Test points under the pool's lock: a borrower begins to wait for a connection, and the pool
// has opened one (at start or in place of a retired one).
// Test point reached when one of the pool's connections begins to wait for a lock.
inline constexpr std::string_view LOCK_WAIT_POINT = "db.lock_wait";
inline constexpr std::string_view POOL_WAIT_POINT = "db.pool.wait";
inline constexpr std::string_view POOL_OPENED_POINT = "db.pool.opened";

// A cheap shared handle: copies refer to the same pool.
class DbPool {
 public:
  // Creates the file's folder, opens every connection and waits for them; once the connection
  // time-out has passed, the next failed opening ends the wait with its cause.
  static Result<DbPool> create(const std::string& db_path, PoolOptions opts = {});
  // Waits at most the connection time-out for a free connection.
  Result<PooledConnection> get() const;
  // Counts for tests and diagnostics.
  size_t open_count() const;
  size_t idle_count() const;
  const std::string& path() const;

 private:
  explicit DbPool(std::shared_ptr<PoolState> s) : state_(std::move(s)) {}
  std::shared_ptr<PoolState> state_;
};

inline Result<DbPool> create_pool(const std::string& db_path) { return DbPool::create(db_path); }

}  // namespace qn::db
