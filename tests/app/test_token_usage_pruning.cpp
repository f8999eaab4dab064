#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "app/token_usage_pruning.h"
#include "base/test_hooks.h"
#include "support/test_support.h"

namespace qn {
namespace {

using namespace std::chrono_literals;

// Sends this process's standard error to a file for the object's life, at the descriptor, so
// lines written by any thread are caught.
class StderrCapture {
 public:
  explicit StderrCapture(std::filesystem::path path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }
  std::string text() const { return test::read_file(path_); }

 private:
  std::filesystem::path path_;
  int saved_;
};

class Pruning : public ::testing::Test {
 protected:
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);

  void exec(const std::string& sql) {
    auto conn = *pool.get();
    ASSERT_TRUE(conn->exec(sql).ok()) << sql;
  }
  // A record created at the database's time expression `at`.
  void record(const std::string& id, const std::string& at) {
    exec(
        "INSERT INTO token_usage_logs (id, provider, model_name, feature, created_at) VALUES "
        "('" +
        id + "', 'gemini', 'm', 'decompose', " + at + ")");
  }
  std::string ids() {
    auto conn = *pool.get();
    auto stmt = *conn->prepare(
        "SELECT group_concat(id, ',') FROM (SELECT id FROM "
        "token_usage_logs ORDER BY id)");
    auto rows = db::collect_rows(stmt, [](const db::Row& r) { return r.opt_text(0); });
    return rows->at(0).value_or("");
  }
  std::string now() {
    auto conn = *pool.get();
    auto stmt = *conn->prepare("SELECT datetime('now')");
    return db::collect_rows(stmt, [](const db::Row& r) { return r.text(0); })->at(0);
  }
};

TEST_F(Pruning, KeepsARecordExactlyAtTheCutOffAndRemovesOneASecondOlder) {
  // The cut-off moves with the clock: retry when a second ticked during the round.
  for (int attempt = 0; attempt < 5; ++attempt) {
    exec("DELETE FROM token_usage_logs");
    std::string before = now();
    record("at cut-off", "datetime('now', '-90 days')");
    record("second older", "datetime('now', '-90 days', '-1 second')");
    record("fresh", "datetime('now')");
    std::string output;
    {
      StderrCapture capture(dir / "stderr.txt");
      prune_token_usage(pool);
      output = capture.text();
    }
    if (now() != before) continue;
    EXPECT_EQ(ids(), "at cut-off,fresh");
    EXPECT_EQ(output, "maintenance: removed 1 token usage record(s) older than 90 days\n");
    return;
  }
  FAIL() << "the clock never held still for a second";
}

TEST_F(Pruning, WritesNothingWhenNothingIsOldEnoughAndCountsSeveral) {
  record("fresh", "datetime('now')");
  {
    StderrCapture capture(dir / "stderr.txt");
    prune_token_usage(pool);
    EXPECT_EQ(capture.text(), "");
  }
  for (int i = 0; i < 3; ++i) record("old" + std::to_string(i), "'2000-01-01 00:00:00'");
  StderrCapture capture(dir / "stderr.txt");
  prune_token_usage(pool);
  EXPECT_EQ(capture.text(), "maintenance: removed 3 token usage record(s) older than 90 days\n");
  EXPECT_EQ(ids(), "fresh");
}

TEST_F(Pruning, ReportsAFailedDeleteOrNoConnectionOnOneLine) {
  {
    exec("DROP TABLE token_usage_logs");
    StderrCapture capture(dir / "stderr.txt");
    prune_token_usage(pool);
    EXPECT_EQ(capture.text(),
              "maintenance: could not prune old token usage records: database error: no such "
              "table: token_usage_logs\n");
  }
  db::PoolOptions one;
  one.max_size = 1;
  // The pruning's wait for the held connection runs out.
  one.connection_timeout = 100ms;
  auto small = *db::DbPool::create((dir / "quillnook.db").string(), one);
  auto held = *small.get();
  StderrCapture capture(dir / "stderr.txt");
  prune_token_usage(small);
  EXPECT_EQ(capture.text(),
            "maintenance: could not prune old token usage records: database pool error: timed "
            "out waiting for connection\n");
}

TEST_F(Pruning, StartReturnsAtOnceAndThePruningFinishesOnItsOwnThread) {
  record("old", "'2000-01-01 00:00:00'");
  db::PoolOptions one;
  one.max_size = 1;
  one.connection_timeout = 20s;
  auto small = *db::DbPool::create((dir / "quillnook.db").string(), one);
  StderrCapture capture(dir / "stderr.txt");
  std::promise<void> pruned;
  auto done = test_hooks::on(PRUNED_POINT, [&] { pruned.set_value(); });
  {
    // With the pool's only connection held, pruning cannot run: a start-up that waited for
    // it would not get past this call until the pool gave up.
    auto held = *small.get();
    start_token_usage_pruning(small);
    EXPECT_EQ(*held->query_i64("SELECT COUNT(*) FROM token_usage_logs"), 1);
    EXPECT_EQ(capture.text(), "");
  }
  const std::string line = "maintenance: removed 1 token usage record(s) older than 90 days\n";
  pruned.get_future().wait();
  EXPECT_EQ(capture.text(), line);
  EXPECT_EQ(ids(), "");
}

}  // namespace
}  // namespace qn
