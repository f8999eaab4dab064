// The connection pool: every part of the back end reaches the database through it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::db {

// Run on every new connection before it enters the pool. busy_timeout comes first so
// that the switch to WAL waits for a lock instead of failing at once. Reads go through a
// memory map of the file: every connection shares the system's cache of it instead of
// copying pages through a small cache of its own (the library's searches and aggregates pass
// over whole indexes).
inline constexpr const char* CONNECTION_SETUP_SCRIPT =
    "PRAGMA busy_timeout = 5000;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA mmap_size = 1073741824;";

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

// While one is alive, the pool's connections wait for the database's write lock for as long
// as it takes instead of failing after the busy time-out (5 s): a sync bundle apply holds the
// lock for its whole length, and no user write may fail because one runs.
class LongWrite {
 public:
  LongWrite();
  ~LongWrite();
  LongWrite(const LongWrite&) = delete;
  LongWrite& operator=(const LongWrite&) = delete;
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

// A cheap shared handle: copies refer to the same pool.
class DbPool {
 public:
  // Creates the file's folder, opens every connection and waits for them.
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
