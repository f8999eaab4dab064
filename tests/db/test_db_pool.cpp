#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/test_hooks.h"
#include "db/best_effort.h"
#include "db/connection.h"
#include "support/test_support.h"

namespace qn::db {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

void expect_pragmas(const Connection& c) {
  EXPECT_EQ(*c.query_i64("PRAGMA foreign_keys"), 1);
  // The pool's own busy handler replaces the setup's busy_timeout (which then reads 0); how long
  // it waits is APooledWriteWaitsAboutFiveSecondsForALockAndLongerForALongWrite's.
  EXPECT_EQ(*c.query_i64("PRAGMA busy_timeout"), 0);
  EXPECT_EQ(*c.query_i64("PRAGMA synchronous"), 1);
  auto stmt = c.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->row().text(0), "wal");
}

TEST(DbPool, CreatesMissingFolderAndEveryConnectionHasThePragmas) {
  TempDir dir;
  auto path = dir / "a" / "b" / "quillnook.db";
  auto pool = DbPool::create(path.string());
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(pool->open_count(), 10u);

  std::vector<PooledConnection> held;
  held.reserve(10);
  for (int i = 0; i < 10; ++i) {
    auto c = pool->get();
    ASSERT_TRUE(c.ok());
    expect_pragmas(**c);
    held.push_back(std::move(*c));
  }
}

// A save on a large library changes several hundred pages; they stay in the connection's cache
// until the commit instead of being written to the log mid-transaction (a spill), written again
// at the commit and read back.
TEST(DbPool, AWriteOfAThousandPagesStaysInTheCacheUntilItsCommit) {
  TempDir dir;
  auto pool = DbPool::create((dir / "quillnook.db").string());
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  auto c = pool->get();
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE((*c)->exec("CREATE TABLE pages (b BLOB)").ok());
  auto spills = [&] {
    int now = 0;
    int high = 0;
    sqlite3_db_status((*c)->raw(), SQLITE_DBSTATUS_CACHE_SPILL, &now, &high, 0);
    return now;
  };
  const int before = spills();
  // A row of 3,000 bytes to a page of 4 KiB: each row changes a page of its own.
  ASSERT_TRUE((*c)->exec("BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + "
                         "1 FROM n WHERE i < 1000) INSERT INTO pages SELECT randomblob(3000) FROM "
                         "n; COMMIT")
                  .ok());
  EXPECT_GE(*(*c)->query_i64("SELECT count(*) FROM pages"), 1000);
  EXPECT_EQ(spills() - before, 0);
}

TEST(DbPool, ReplacementsOpenedByHousekeepingHaveThePragmas) {
  TempDir dir;
  PoolOptions o;
  o.max_lifetime = 50ms;
  o.housekeeping_interval = 20ms;
  std::mutex mu;
  std::condition_variable cv;
  int opened = 0;
  auto counter = test_hooks::on(POOL_OPENED_POINT, [&] {
    std::lock_guard lk(mu);
    ++opened;
    cv.notify_all();
  });
  // Ten more openings than there are connections: each took a retired one's place.
  auto wait_for_replacements = [&] {
    std::unique_lock lk(mu);
    const int target = opened + 10;
    cv.wait(lk, [&] { return opened >= target; });
  };
  auto pool = DbPool::create((dir / "quillnook.db").string(), o);
  ASSERT_TRUE(pool.ok());
  for (int round = 0; round < 3; ++round) {
    wait_for_replacements();
    std::vector<PooledConnection> held;
    for (int i = 0; i < 10; ++i) {
      auto c = pool->get();
      ASSERT_TRUE(c.ok()) << c.error().text();
      expect_pragmas(**c);
      held.push_back(std::move(*c));
    }
  }
}

TEST(DbPool, APooledWriteWaitsAboutFiveSecondsForALockAndLongerForALongWrite) {
  TempDir dir;
  auto pool = DbPool::create((dir / "quillnook.db").string());
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  auto conn = pool->get();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE((*conn)->exec("CREATE TABLE t (x INTEGER)").ok());
  auto other = Connection::open((dir / "quillnook.db").string());
  ASSERT_TRUE(other.ok());

  // Without a long write, the busy time-out of 5 s.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());
  auto t = std::chrono::steady_clock::now();
  auto refused = (*conn)->exec("INSERT INTO t VALUES (1)");
  auto waited = std::chrono::steady_clock::now() - t;
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "database error: database is locked");
  EXPECT_GE(waited, 4900ms);

  // While a long write is in progress on another thread, for as long as the lock is held.
  std::promise<void> begun;
  std::promise<void> finish;
  std::thread long_writer([&, finish = finish.get_future()] {
    LongWrite long_write;
    begun.set_value();
    finish.wait();
  });
  begun.get_future().wait();
  std::promise<void> waiting;
  OnLockWait notice([&, once = false]() mutable {
    if (!std::exchange(once, true)) waiting.set_value();
  });
  // Timed from before the holder starts its 5.5 s: a late test thread cannot shorten the wait.
  t = std::chrono::steady_clock::now();
  std::thread holder([&, waiting = waiting.get_future()] {
    waiting.wait();
    // The writer waits for the lock; the hold outlasts the busy time-out.
    std::this_thread::sleep_for(5500ms);
    EXPECT_TRUE(other->exec("COMMIT").ok());
    finish.set_value();
  });
  auto wrote = (*conn)->exec("INSERT INTO t VALUES (2)");
  waited = std::chrono::steady_clock::now() - t;
  holder.join();
  long_writer.join();
  EXPECT_TRUE(wrote.ok()) << wrote.error().text();
  EXPECT_GE(waited, 5400ms);

  // The long write's own thread waits the busy time-out only: the lock it meets may be held
  // outside the program, by a writer that never lets go.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());
  {
    LongWrite long_write;
    auto own = (*conn)->exec("INSERT INTO t VALUES (3)");
    ASSERT_FALSE(own.ok());
    EXPECT_EQ(own.error().text(), "database error: database is locked");
  }
  ASSERT_TRUE(other->exec("ROLLBACK").ok());
}

// A commit that leaves a long log must not copy it back on the committing thread: after a
// large commit (a sync bundle's merge), the next small write there would otherwise pay for
// seconds of copying and syncing while the calls behind it wait.
TEST(DbPool, CheckpointsRunOnThePoolsOwnThreadNotInTheCommit) {
  TempDir dir;
  const auto path = dir / "quillnook.db";
  auto pool = DbPool::create(path.string());
  ASSERT_TRUE(pool.ok()) << pool.error().text();

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int, int>> runs;  // (frames in the log, frames copied)
  bool hold = true;
  std::thread::id ran_on;
  auto unhold = [&] {
    std::lock_guard lk(mu);
    hold = false;
    cv.notify_all();
  };
  // Whatever the test's outcome, the checkpoint thread goes on, so that the pool can close.
  struct Release {
    std::function<void()> unhold;
    ~Release() { unhold(); }
  } release{unhold};
  auto observer = test_hooks::on<CheckpointRun>(CHECKPOINT_POINT, [&](const CheckpointRun& run) {
    std::unique_lock lk(mu);
    runs.emplace_back(run.log, run.copied);
    ran_on = std::this_thread::get_id();
    cv.notify_all();
    cv.wait(lk, [&] { return !hold; });
  });
  auto wait_for_runs = [&](size_t n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return runs.size() >= n; });
    return true;
  };
  // About 1500 pages of the log in one commit.
  auto write_pages = [&](const char* table) {
    auto conn = pool->get();
    ASSERT_TRUE(conn.ok());
    const std::string t = table;
    ASSERT_TRUE((*conn)->exec("CREATE TABLE " + t + " (x BLOB)").ok());
    ASSERT_TRUE((*conn)
                    ->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i "
                           "< 1500) INSERT INTO " +
                           t + " SELECT randomblob(3000) FROM n")
                    .ok());
  };

  write_pages("a");
  ASSERT_TRUE(wait_for_runs(1));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_GE(runs[0].first, CHECKPOINT_FRAMES);
  EXPECT_EQ(runs[0].second, runs[0].first);

  // The checkpoint thread is held: a commit that crosses the threshold again leaves its pages
  // in the log.
  const auto size_before = std::filesystem::file_size(path);
  write_pages("b");
  EXPECT_EQ(std::filesystem::file_size(path), size_before);
  unhold();
  ASSERT_TRUE(wait_for_runs(2));
  EXPECT_GE(runs[1].first, CHECKPOINT_FRAMES);
  EXPECT_EQ(runs[1].second, runs[1].first);
  EXPECT_GT(std::filesystem::file_size(path), size_before + std::uintmax_t{1500} * 3000);
}

TEST(DbPool, EleventhBorrowerTimesOutWithTheExactText) {
  TempDir dir;
  auto pool = DbPool::create((dir / "quillnook.db").string(), test::pool_timing_out_after(100ms));
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  std::vector<PooledConnection> held;
  held.reserve(10);
  for (int i = 0; i < 10; ++i) held.push_back(std::move(*pool->get()));
  auto eleventh = pool->get();
  ASSERT_FALSE(eleventh.ok());
  EXPECT_EQ(eleventh.error().text(), "database pool error: timed out waiting for connection");
}

// The product's time-out: the caller must not give up before the releasing thread runs.
TEST(DbPool, AConnectionReleasedWhileACallerWaitsServesThatCaller) {
  TempDir dir;
  auto pool = DbPool::create((dir / "quillnook.db").string());
  ASSERT_TRUE(pool.ok()) << pool.error().text();
  std::vector<PooledConnection> held;
  held.reserve(10);
  for (int i = 0; i < 10; ++i) held.push_back(std::move(*pool->get()));
  std::promise<void> waiting;
  auto waits = test_hooks::on(POOL_WAIT_POINT, [&, once = false]() mutable {
    if (!std::exchange(once, true)) waiting.set_value();
  });
  std::thread releaser([&, waited_for = waiting.get_future()] {
    // Given back once the caller waits; the pool's lock holds the release until it does.
    waited_for.wait();
    held.pop_back();
  });
  auto waited = pool->get();
  releaser.join();
  EXPECT_TRUE(waited.ok());
}

TEST(DbPool, ConnectionReleasedAfterAFailedOperationServesTheNextCaller) {
  // A transaction left open by a failing caller is rolled back on release; when that rollback
  // fails too, the connection (which holds the write lock) is closed rather than lent on.
  for (const bool rollback_fails : {false, true}) {
    SCOPED_TRACE(rollback_fails ? "the rollback fails" : "the rollback works");
    TempDir dir;
    auto pool = DbPool::create((dir / "quillnook.db").string());
    ASSERT_TRUE(pool.ok());
    {
      std::optional<test_hooks::Hook> failing;
      if (rollback_fails) failing = test_hooks::fail_from(ROLLBACK_POINT, 1);
      auto c = pool->get();
      ASSERT_TRUE(c.ok());
      EXPECT_FALSE((*c)->exec("SELECT * FROM no_such_table").ok());
      ASSERT_TRUE((*c)->exec("BEGIN IMMEDIATE").ok());
      ASSERT_TRUE((*c)->exec("CREATE TABLE t (x)").ok());
    }
    std::vector<PooledConnection> all;
    for (int i = 0; i < 10; ++i) {
      auto c = pool->get();
      ASSERT_TRUE(c.ok()) << c.error().text();
      EXPECT_FALSE((*c)->in_transaction());
      all.push_back(std::move(*c));
    }
    EXPECT_TRUE(all.front()->exec("CREATE TABLE t (x)").ok()) << "the lock is free, nothing kept";
  }
}

// A start that outlasts the time-out (a busy machine, here a time-out already past) waits while
// the openings succeed, and fails only once one has failed, naming why.
TEST(DbPool, AStartPastItsTimeOutOpensEveryConnectionOrFailsWithTheCause) {
  struct Case {
    std::string what;
    std::optional<std::string> file;
    std::string error;
  };
  const Case cases[] = {
      {"a new database", std::nullopt, ""},
      {"a file that is not a database", std::string(4096, 'x'),
       "database pool error: timed out waiting for connection: file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.file) test::write_file(dir / "quillnook.db", *c.file);
    auto pool = DbPool::create((dir / "quillnook.db").string(), test::pool_timing_out_after(0ms));
    if (!c.error.empty()) {
      ASSERT_FALSE(pool.ok());
      EXPECT_EQ(pool.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(pool.ok()) << pool.error().text();
    EXPECT_EQ(pool->open_count(), 10u);
  }
}

TEST(DbPool, FolderThatCannotBeCreatedIsAnIoError) {
  TempDir dir;
  test::write_file(dir / "blocker", "file, not folder");
  auto pool = DbPool::create((dir / "blocker" / "quillnook.db").string(),
                             test::pool_timing_out_after(300ms));
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().kind(), ErrorKind::Io);
  EXPECT_EQ(pool.error().text().rfind("io error: ", 0), 0u);
}

// The library folder renamed or deleted, or its database file replaced, while the program runs:
// the open connections still hold the old file, and a write through one would be answered as
// saved into a file no later start opens. The pool refuses every borrower, names the file, and
// serves again once the file is back where it was.
TEST(DbPool, ADatabaseFileMovedOrReplacedUnderThePoolIsRefusedUntilItIsBack) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> take_away;
    std::function<void(const fs::path& folder)> put_back;  // none: gone for good
  };
  const Case cases[] = {
      {"folder renamed", [](const fs::path& f) { fs::rename(f, f.string() + " moved"); },
       [](const fs::path& f) { fs::rename(f.string() + " moved", f); }},
      {"folder deleted", [](const fs::path& f) { fs::remove_all(f); }, nullptr},
      {"file replaced",
       [](const fs::path& f) {
         fs::rename(f / "quillnook.db", f / "kept.db");
         test::write_file(f / "quillnook.db", "not the library");
       },
       [](const fs::path& f) { fs::rename(f / "kept.db", f / "quillnook.db"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "library";
    const std::string file = (folder / "quillnook.db").string();
    auto pool = DbPool::create(file);
    ASSERT_TRUE(pool.ok()) << pool.error().text();
    {
      auto conn = pool->get();
      ASSERT_TRUE(conn.ok());
      ASSERT_TRUE((*conn)->exec("CREATE TABLE t(x); INSERT INTO t VALUES (1)").ok());
    }
    c.take_away(folder);
    for (size_t i = 0; i < pool->open_count() + 1; ++i) {
      auto conn = pool->get();
      ASSERT_FALSE(conn.ok()) << "borrow " << i;
      EXPECT_EQ(conn.error().text(), "io error: the database file " + file +
                                         " was moved, replaced or deleted while in use");
    }
    if (!c.put_back) continue;
    c.put_back(folder);
    auto conn = pool->get();
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    EXPECT_EQ(*(*conn)->query_i64("SELECT x FROM t"), 1);
  }
}

TEST(DbPool, ConcurrentBorrowersAllGetServed) {
  TempDir dir;
  auto pool = DbPool::create((dir / "quillnook.db").string());
  ASSERT_TRUE(pool.ok());
  ASSERT_TRUE((*pool->get())->exec("CREATE TABLE t (n INTEGER)").ok());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(16);
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto c = pool->get();
        if (!c || !(*c)->exec("INSERT INTO t VALUES (1)")) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(*(*pool->get())->query_i64("SELECT count(*) FROM t"), 320);
}

TEST(KeptStatements, ReuseOnlyWhatIsReleasedAndStartFromClearedBindings) {
  TempDir dir;
  auto conn = Connection::open((dir.path() / "kept.db").string());
  ASSERT_TRUE(conn.ok());
  const char* sql = "SELECT ?1";
  auto value = [&](Statement& s) {
    EXPECT_TRUE(*s.step());
    return s.row().is_null(0) ? std::string("NULL") : *s.row().text(0);
  };
  sqlite3_stmt* first = nullptr;
  {
    KeptStatements kept(*conn);
    {
      auto a = conn->prepare(sql);
      auto b = conn->prepare(sql);  // the same text while `a` is in use: a statement of its own
      ASSERT_NE(a->raw(), b->raw());
      ASSERT_TRUE(a->bind(1, std::string("bound")).ok());
      EXPECT_EQ(value(*a), "bound");  // released mid-step: it comes back reset
      first = a->raw();
    }
    auto again = conn->prepare(sql);  // the last one released
    EXPECT_EQ(again->raw(), first);
    EXPECT_EQ(value(*again), "NULL");
  }
  // Off again: nothing is kept, each prepare is new, and a released statement is finalized.
  auto later = conn->prepare(sql);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(sqlite3_next_stmt(conn->raw(), nullptr), later->raw());
  EXPECT_EQ(sqlite3_next_stmt(conn->raw(), later->raw()), nullptr);
}

}  // namespace
}  // namespace qn::db
