#include "db/connection.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/test_hooks.h"
#include "db/best_effort.h"

namespace qn::db {

using Clock = std::chrono::steady_clock;

namespace {
Status create_parent_dirs(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return AppError::io(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return {};
}

const char* TIMEOUT_TEXT = "timed out waiting for connection";

// The time-out of the setup script's busy_timeout, which the handler below replaces.
constexpr std::chrono::milliseconds BUSY_TIMEOUT{5000};

std::atomic<int> g_long_writes{0};
// Set on the thread that runs a long write: the writes of other threads wait for it, but its own
// wait for the lock is bounded, since whoever holds the lock then may be outside this program
// and never let go.
thread_local bool t_long_writer = false;

thread_local std::function<void()>* t_lock_wait_notice = nullptr;

// Waits for a lock as busy_timeout does, and beyond it while a long write is in progress on
// another thread.
int wait_for_lock(void*, int count) {
  thread_local Clock::time_point since;
  if (count == 0) {
    since = Clock::now();
    if (t_lock_wait_notice) (*t_lock_wait_notice)();
    test_hooks::reach(LOCK_WAIT_POINT);
  }
  if (Clock::now() - since >= BUSY_TIMEOUT && (g_long_writes.load() == 0 || t_long_writer))
    return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 5));
  return 1;
}
// Whether the file at the connection's path is no longer the one it has open: the library
// folder renamed or deleted, or the file replaced, while the program runs. A write would then go
// to a file no later start opens and still be answered as saved.
bool file_moved(const Connection& conn) {
  int moved = 0;
  return sqlite3_file_control(conn.raw(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
         moved != 0;
}

// Runs the pool's passive checkpoints on a thread of its own, on a connection opened for each
// one (so that nothing stays open on the file between them). Requests made while one runs
// are met by one more run.
class Checkpointer {
 public:
  explicit Checkpointer(std::string path);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  void request() {
    {
      std::lock_guard lk(mu_);
      wanted_ = true;
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return wanted_ || stopping_; });
      if (stopping_) return;
      wanted_ = false;
      lk.unlock();
      checkpoint();
      lk.lock();
    }
  }

  void checkpoint();

  std::string path_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The live checkpointers: a replaced WAL hook's argument is one of them or SQLite's own page
// count.
// Never destroyed: a pool a detached job still holds at exit ends after the static objects.
struct Registry {
  std::mutex checkpointers_mu;
  std::set<const void*> checkpointers;
};
Registry& registry() {
  static auto* const r = new Registry;
  return *r;
}

Checkpointer::Checkpointer(std::string path) : path_(std::move(path)) {
  {
    std::lock_guard lk(registry().checkpointers_mu);
    registry().checkpointers.insert(this);
  }
  thread_ = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lk(registry().checkpointers_mu);
    registry().checkpointers.erase(this);
  }
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

void Checkpointer::checkpoint() {
  int log = -1;
  int copied = -1;
  // Passive: copies what no reader still needs, waits for no one, and leaves the rest to the
  // next request; so does a failure (the file gone in a reset, a checkpoint elsewhere). The
  // file is never created, since a reset may have taken it away, and is read once first: until
  // a connection has read, SQLite takes it for a file without a log and checkpoints nothing.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (auto conn = Connection::open(path_, flags);
      conn.ok() && conn->exec("PRAGMA schema_version").ok()) {
    if (sqlite3_wal_checkpoint_v2(conn->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) !=
        SQLITE_OK) {
      log = copied = -1;
    }
  }
  test_hooks::reach(CHECKPOINT_POINT, CheckpointRun{log, copied});
}

int request_checkpoint(void* checkpointer, sqlite3*, const char*, int frames) {
  if (frames >= CHECKPOINT_FRAMES) static_cast<Checkpointer*>(checkpointer)->request();
  return SQLITE_OK;
}

}  // namespace

int run_replaced_wal_hook(void* replaced, sqlite3* db, const char* schema, int frames) {
  {
    std::lock_guard lk(registry().checkpointers_mu);
    if (registry().checkpointers.contains(replaced))
      return request_checkpoint(replaced, db, schema, frames);
  }
  // SQLite's automatic checkpoint, whose argument is its page count (none when it is off).
  const auto pages = static_cast<int>(reinterpret_cast<intptr_t>(replaced));
  if (pages > 0 && frames >= pages) sqlite3_wal_checkpoint(db, schema);
  return SQLITE_OK;
}

void restore_wal_hook(sqlite3* db, void* replaced) {
  {
    std::lock_guard lk(registry().checkpointers_mu);
    if (registry().checkpointers.contains(replaced)) {
      sqlite3_wal_hook(db, request_checkpoint, replaced);
      return;
    }
  }
  sqlite3_wal_autocheckpoint(db, static_cast<int>(reinterpret_cast<intptr_t>(replaced)));
}

LongWrite::LongWrite() : outer_(std::exchange(t_long_writer, true)) { ++g_long_writes; }
LongWrite::~LongWrite() {
  --g_long_writes;
  t_long_writer = outer_;
}

OnLockWait::OnLockWait(std::function<void()> notice)
    : notice_(std::move(notice)), previous_(t_lock_wait_notice) {
  t_lock_wait_notice = &notice_;
}
OnLockWait::~OnLockWait() { t_lock_wait_notice = previous_; }

struct IdleConn {
  std::unique_ptr<Connection> conn;
  Clock::time_point opened_at;
  Clock::time_point idle_since;
};

// Bookkeeping behind one lock; one background thread opens connections and retires old
// ones. Opening is serial, which also keeps the first WAL switch free of lock races.
class PoolState : public std::enable_shared_from_this<PoolState> {
 public:
  PoolState(std::string path, PoolOptions opts)
      : path_(std::move(path)), opts_(opts), checkpointer_(path_) {}
  ~PoolState() { stop(); }

  void start() {
    worker_ = std::thread([this] { run(); });
  }
  void stop() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    work_cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  Result<std::unique_ptr<Connection>> open_one() {
    QN_TRY(auto c, Connection::open(path_));
    QN_CHECK(c.exec(CONNECTION_SETUP_SCRIPT));
    sqlite3_busy_handler(c.raw(), wait_for_lock, nullptr);
    sqlite3_wal_hook(c.raw(), request_checkpoint, &checkpointer_);
    return std::make_unique<Connection>(std::move(c));
  }

  // Waits until `max_size` connections are open. Past the time-out it gives up once an opening
  // has failed, naming why; while openings succeed, however slowly, it waits on, so a busy
  // machine makes the start slower, never a failure without a cause.
  Status wait_all_open(Clock::time_point deadline) {
    std::unique_lock lk(mu_);
    for (;;) {
      if (idle_.size() >= opts_.max_size) return {};
      if (Clock::now() >= deadline) {
        if (!last_error_.empty()) return timeout_error_locked();
        avail_cv_.wait(lk);
      } else {
        avail_cv_.wait_until(lk, deadline);
      }
    }
  }

  Result<std::unique_ptr<Connection>> checkout() {
    auto deadline = Clock::now() + opts_.connection_timeout;
    std::unique_lock lk(mu_);
    for (;;) {
      while (!idle_.empty()) {
        IdleConn ic = std::move(idle_.back());
        idle_.pop_back();
        lk.unlock();
        auto ok = ic.conn->exec("SELECT 1;");
        const bool moved = ok && file_moved(*ic.conn);
        lk.lock();
        if (moved) {
          // Kept: all of them hold the same file, and serve again once it is back.
          idle_.push_back(std::move(ic));
          return AppError::io("the database file " + path_ +
                              " was moved, replaced or deleted while in use");
        }
        if (ok) {
          out_[ic.conn.get()] = ic.opened_at;
          return std::move(ic.conn);
        }
        last_error_ = ok.error().detail();
        --open_;
        lk.unlock();
        ic.conn.reset();
        lk.lock();
      }
      if (open_ + opening_ < opts_.max_size) work_cv_.notify_all();
      // Under the pool's lock: what a test does here must not use the pool.
      test_hooks::reach(POOL_WAIT_POINT);
      if (avail_cv_.wait_until(lk, deadline) == std::cv_status::timeout && idle_.empty())
        return timeout_error_locked();
    }
  }

  void checkin(std::unique_ptr<Connection> c) {
    std::lock_guard lk(mu_);
    auto it = out_.find(c.get());
    Clock::time_point opened = it != out_.end() ? it->second : Clock::now();
    if (it != out_.end()) out_.erase(it);
    // A transaction left open by a failed caller must not leak into the next borrower.
    if (c->in_transaction()) db::roll_back(*c);
    if (c->in_transaction()) {
      // Its rollback failed too, and it may hold the write lock: closing it rolls back, and
      // the worker opens another in its place.
      c.reset();
      --open_;
      work_cv_.notify_all();
      return;
    }
    idle_.push_back({std::move(c), opened, Clock::now()});
    avail_cv_.notify_one();
  }

  size_t open_count() {
    std::lock_guard lk(mu_);
    return open_;
  }
  size_t idle_count() {
    std::lock_guard lk(mu_);
    return idle_.size();
  }
  const std::string& path() const { return path_; }

 private:
  AppError timeout_error_locked() {
    std::string msg = TIMEOUT_TEXT;
    if (!last_error_.empty()) {
      msg += ": " + last_error_;
      last_error_.clear();
    }
    return AppError::pool(msg);
  }

  void retire_old_locked(Clock::time_point now) {
    auto keep = std::remove_if(idle_.begin(), idle_.end(), [&](IdleConn& ic) {
      bool expired =
          now - ic.opened_at >= opts_.max_lifetime || now - ic.idle_since >= opts_.idle_timeout;
      if (expired) {
        ic.conn.reset();
        --open_;
      }
      return expired;
    });
    idle_.erase(keep, idle_.end());
  }

  void run() {
    std::unique_lock lk(mu_);
    auto next_housekeeping = Clock::now() + opts_.housekeeping_interval;
    auto backoff = std::chrono::milliseconds(10);
    while (!stopping_) {
      auto now = Clock::now();
      if (now >= next_housekeeping) {
        retire_old_locked(now);
        next_housekeeping = now + opts_.housekeeping_interval;
      }
      if (open_ + opening_ < opts_.max_size) {
        ++opening_;
        lk.unlock();
        auto c = open_one();
        lk.lock();
        --opening_;
        if (c) {
          ++open_;
          last_error_.clear();
          idle_.push_back({std::move(*c), Clock::now(), Clock::now()});
          avail_cv_.notify_all();
          test_hooks::reach(POOL_OPENED_POINT);
          backoff = std::chrono::milliseconds(10);
          continue;
        }
        last_error_ = c.error().detail();
        avail_cv_.notify_all();
        work_cv_.wait_for(lk, backoff, [&] { return stopping_; });
        backoff = std::min(backoff * 2, std::chrono::milliseconds(2'000));
        continue;
      }
      work_cv_.wait_until(lk, next_housekeeping,
                          [&] { return stopping_ || open_ + opening_ < opts_.max_size; });
    }
    idle_.clear();
  }

  std::string path_;
  PoolOptions opts_;
  // Outlives the connections, whose WAL hook points at it.
  Checkpointer checkpointer_;
  std::mutex mu_;
  std::condition_variable avail_cv_;
  std::condition_variable work_cv_;
  std::deque<IdleConn> idle_;
  std::unordered_map<Connection*, Clock::time_point> out_;
  size_t open_ = 0;
  size_t opening_ = 0;
  std::string last_error_;
  bool stopping_ = false;
  std::thread worker_;
};

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    release();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
  if (pool_ && conn_) pool_->checkin(std::move(conn_));
  pool_.reset();
}

Result<DbPool> DbPool::create(const std::string& db_path, PoolOptions opts) {
  QN_CHECK(create_parent_dirs(db_path));
  auto state = std::make_shared<PoolState>(db_path, opts);
  state->start();
  QN_CHECK(state->wait_all_open(Clock::now() + opts.connection_timeout));
  return DbPool(std::move(state));
}

Result<PooledConnection> DbPool::get() const {
  QN_TRY(auto c, state_->checkout());
  return PooledConnection(state_, std::move(c));
}

size_t DbPool::open_count() const { return state_->open_count(); }
size_t DbPool::idle_count() const { return state_->idle_count(); }
const std::string& DbPool::path() const { return state_->path(); }

}  // namespace qn::db
