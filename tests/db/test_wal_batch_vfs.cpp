// The log writes a connection gathers: every commit is in the file, visible to every other
// connection (ours and SQLite's plain one) the moment it returns, a rolled-back writer's frames
// never land over a later writer's, a killed process keeps what it committed, and a commit the
// file cannot take fails instead of reporting success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "db/sqlite.h"
#include "db/wal_batch_vfs.h"
#include "support/test_support.h"

namespace qn::db {
namespace {

using test::TempDir;

Connection open_wal(const std::filesystem::path& path) {
  auto c = Connection::open(path.string());
  EXPECT_TRUE(c.ok());
  EXPECT_TRUE(c->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                      "CREATE TABLE IF NOT EXISTS t (k INTEGER PRIMARY KEY, v BLOB);")
                  .ok());
  return std::move(*c);
}

int64_t count(const Connection& c) { return *c.query_i64("SELECT count(*) FROM t"); }

std::string integrity(const Connection& c) {
  auto stmt = c.prepare("PRAGMA integrity_check");
  EXPECT_TRUE(stmt.ok());
  EXPECT_TRUE(*stmt->step());
  return *stmt->row().text(0);
}

int64_t plain_count(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  const int64_t n = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return n;
}

// Rows of `bytes` each, enough pages that one transaction's log writes fill the gathering
// several times over.
Status insert_rows(const Connection& c, int from, int n, int bytes) {
  return c.exec("WITH RECURSIVE s(i) AS (SELECT " + std::to_string(from) +
                " UNION ALL SELECT i + 1 "
                "FROM s WHERE i < " +
                std::to_string(from + n - 1) + ") INSERT INTO t SELECT i, randomblob(" +
                std::to_string(bytes) + ") FROM s");
}

TEST(WalBatchVfs, ConnectionsOpenThroughItAndEveryCommitIsVisibleAtOnce) {
  ASSERT_NE(wal_batch_vfs_name(), nullptr);
  TempDir dir;
  const auto path = dir / "a.db";
  Connection a = open_wal(path);
  Connection b = open_wal(path);
  Connection reader = open_wal(path);
  sqlite3_vfs* used = nullptr;
  ASSERT_EQ(sqlite3_file_control(a.raw(), "main", SQLITE_FCNTL_VFS_POINTER, &used), SQLITE_OK);
  EXPECT_STREQ(used->zName, wal_batch_vfs_name());

  int64_t expected = 0;
  for (int round = 0; round < 6; ++round) {
    const Connection& writer = round % 2 == 0 ? a : b;
    // Small and large commits: one frame, and several gatherings' worth (3 MB).
    const int n = round % 3 == 0 ? 1 : 700;
    const Status inserted = insert_rows(writer, static_cast<int>(expected) + 1, n, 4000);
    ASSERT_TRUE(inserted.ok()) << inserted.error().detail();
    expected += n;
    EXPECT_EQ(count(reader), expected) << "round " << round;
    EXPECT_EQ(plain_count(path), expected) << "round " << round;
  }

  // A writer whose pages spill into the log mid-transaction and then rolls back: its frames
  // must not land later over the frames the next writer commits.
  ASSERT_TRUE(a.exec("PRAGMA cache_size = 10; BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(insert_rows(a, 1'000'000, 300, 4000).ok());
  ASSERT_TRUE(a.exec("ROLLBACK").ok());
  ASSERT_TRUE(insert_rows(b, static_cast<int>(expected) + 1, 300, 4000).ok());
  expected += 300;
  ASSERT_TRUE(a.exec("SELECT 1").ok());  // a's next use of the log
  EXPECT_EQ(count(a), expected);
  EXPECT_EQ(plain_count(path), expected);
  ASSERT_TRUE(reader.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
  EXPECT_EQ(integrity(reader), "ok");
  EXPECT_EQ(count(reader), expected);
}

// A child process runs `body` and exits with its answer; the test waits for it.
template <typename Body>
int in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(WalBatchVfs, AKilledProcessKeepsEveryCommitThatReturned) {
  TempDir dir;
  const auto path = dir / "a.db";
  { open_wal(path); }
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    Connection c = open_wal(path);
    for (int i = 1;; ++i) {
      if (!insert_rows(c, (i - 1) * 50 + 1, 50, 3000).ok()) _exit(1);
      // Told only after the commit returned.
      if (write(pipe_fds[1], &i, sizeof i) != sizeof i) _exit(2);
    }
  }
  close(pipe_fds[1]);
  int told = 0;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(read(pipe_fds[0], &told, sizeof told), sizeof told);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pipe_fds[0]);

  Connection c = open_wal(path);
  EXPECT_GE(count(c), int64_t{told} * 50);
  EXPECT_EQ(count(c) % 50, 0);  // whole commits only
  EXPECT_EQ(integrity(c), "ok");
}

TEST(WalBatchVfs, ACommitTheFileCannotTakeFailsAndLosesNothingBefore) {
  TempDir dir;
  const auto path = dir / "a.db";
  {
    Connection c = open_wal(path);
    ASSERT_TRUE(insert_rows(c, 1, 10, 1000).ok());
  }
  const int outcome = in_child([&] {
    Connection c = open_wal(path);
    if (!insert_rows(c, 11, 10, 1000).ok()) return 1;
    // From here the log cannot grow by the next transaction's 200 KB, which the connection's
    // cache holds until the commit writes it.
    signal(SIGXFSZ, SIG_IGN);
    struct stat st {};
    if (::stat((path.string() + "-wal").c_str(), &st) != 0) return 2;
    const rlimit limit{static_cast<rlim_t>(st.st_size) + 64 * 1024,
                       static_cast<rlim_t>(st.st_size) + 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
    const Status big = insert_rows(c, 100, 50, 4000);
    return big.ok() ? 4 : 0;
  });
  EXPECT_EQ(outcome, 0) << "1-3: set-up failed; 4: the commit reported success";
  Connection c = open_wal(path);
  EXPECT_EQ(count(c), 20);
  EXPECT_EQ(integrity(c), "ok");
}

}  // namespace
}  // namespace qn::db
