/*
 * Exercises a key-value settings table through static repository calls, each test on a freshly
 * migrated database in its own directory. Tests borrow a pooled connection and pass it to the
 * calls; the race test borrows one per thread instead.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "repositories/app_settings_repository.h"
#include "support/test_support.h"

namespace qn {
namespace {

class AppSettings : public ::testing::Test {
 protected:
  // Must stay declared before the pool built from it: members are destroyed in reverse order, so
  // the pool goes first.
  test::TempDir dir;
  db::DbPool pool = test::migrated_pool(dir);
};

TEST_F(AppSettings, GetSetDeleteFollowTheStoreContract) {
  auto conn = *pool.get();
  EXPECT_EQ(*AppSettingsRepository::get(*conn, "never"), std::nullopt);
  ASSERT_TRUE(AppSettingsRepository::set(*conn, "k", "one").ok());
  ASSERT_TRUE(AppSettingsRepository::set(*conn, "k", "two").ok());
  EXPECT_EQ(*AppSettingsRepository::get(*conn, "k"), "two");
  // Reading back "two" would not rule out a leftover row for "one"; the count does.
  EXPECT_EQ(*conn->query_i64("SELECT count(*) FROM app_settings WHERE key = 'k'"), 1);
  // The empty text is a value, not an absence; the empty key is a key.
  ASSERT_TRUE(AppSettingsRepository::set(*conn, "", "").ok());
  EXPECT_EQ(*AppSettingsRepository::get(*conn, ""), std::string());
  ASSERT_TRUE(AppSettingsRepository::delete_(*conn, "k").ok());
  // The row is already gone here, and deleting a missing key still succeeds.
  ASSERT_TRUE(AppSettingsRepository::delete_(*conn, "k").ok());
  EXPECT_EQ(*AppSettingsRepository::get(*conn, "k"), std::nullopt);
}

TEST_F(AppSettings, GetOrInsertKeepsAStoredValueAndStoresTheDefaultOtherwise) {
  auto conn = *pool.get();
  ASSERT_TRUE(AppSettingsRepository::set(*conn, "device_id", "abc").ok());
  EXPECT_EQ(*AppSettingsRepository::get_or_insert(*conn, "device_id", "xyz"), "abc");
  EXPECT_EQ(*AppSettingsRepository::get(*conn, "device_id"), "abc");
  ASSERT_TRUE(AppSettingsRepository::delete_(*conn, "device_id").ok());
  EXPECT_EQ(*AppSettingsRepository::get_or_insert(*conn, "device_id", "xyz"), "xyz");
}

TEST_F(AppSettings, RacingFirstCallsAllGetTheOneStoredValue) {
  for (int round = 0; round < 20; ++round) {
    // A new key each round, so every round starts with no stored value to race for.
    std::string key = "race" + std::to_string(round);
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // t is copied because the loop changes it while threads run; each thread writes only got[t],
      // so no lock is needed.
      threads.emplace_back([&, t] {
        auto conn = pool.get();
        ASSERT_TRUE(conn.ok());
        auto v = AppSettingsRepository::get_or_insert(**conn, key, "value" + std::to_string(t));
        ASSERT_TRUE(v.ok()) << v.error().text();
        got[t] = *v;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 1u);
  }
}

TEST_F(AppSettings, FailingStatementIsADatabaseError) {
  auto conn = *pool.get();
  ASSERT_TRUE(conn->exec("DROP TABLE app_settings").ok());
  // A failed read must be an error, distinct from the nullopt of a missing key.
  auto r = AppSettingsRepository::get(*conn, "k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "database error: no such table: app_settings");
}

}  // namespace
}  // namespace qn
