/*
 * Checks how query rows and plain lists become vectors. The fixture opens a database with one
 * table t, and collect() reads it in pos order through collect_rows and map_rec, which hands back
 * the first column error it meets. A table of cases covers empty, complete and failing reads, a
 * second test runs one statement twice, and the last checks the same stop-at-first-error rule for
 * collect_results without a database.
 */
#include <gtest/gtest.h>

#include "db/sqlite.h"
#include "support/test_support.h"

namespace qn::db {
namespace {

struct Rec {
  std::string name;
  int32_t count;
};

Result<Rec> map_rec(const Row& row) {
  QN_TRY(auto name, row.text(0));
  QN_TRY(auto count, row.i32(1));
  return Rec{name, count};
}

class RowCollection : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open((dir.path() / "t.db").string());
    ASSERT_TRUE(c.ok());
    conn = std::move(*c);
    ASSERT_TRUE(conn.exec("CREATE TABLE t (pos INTEGER, name TEXT, n INTEGER)").ok());
  }
  Result<std::vector<Rec>> collect() {
    auto stmt = conn.prepare("SELECT name, n FROM t ORDER BY pos");
    return collect_rows(*stmt, map_rec);
  }
  // Declared before conn: members are destroyed in reverse order, so the connection closes while
  // its folder object still exists.
  test::TempDir dir;
  Connection conn;
};

TEST_F(RowCollection, CollectsInQueryOrderAndGivesNoPartialListOnAFailingRow) {
  struct Case {
    const char* name;
    const char* rows;  // values for t
    int expect_count;  // -1: an error is expected
    const char* error_part;
  };
  // SQLite's INTEGER column still stores 'text' as text, so that row reaches i32 with the wrong
  // type. 4294967296 is 2^32, which fits SQLite's 64-bit integer but not int32_t.
  const Case cases[] = {
      {"no rows", "", 0, nullptr},
      {"three rows", "(1,'a',1),(2,'b',2),(3,'c',3)", 3, nullptr},
      {"first row does not map", "(1,NULL,1),(2,'b',2)", -1, "Invalid column type Null"},
      {"fifth row does not map", "(1,'a',1),(2,'b',2),(3,'c',3),(4,'d',4),(5,'e','text'),(6,'f',6)",
       -1, "Invalid column type Text"},
      {"count beyond 32 bits", "(1,'a',1),(2,'b',4294967296)", -1, "out of range"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn.exec("DELETE FROM t").ok());
    // VALUES with no tuple after it is a syntax error, so the empty case skips the insert.
    if (*c.rows) {
      ASSERT_TRUE(conn.exec(std::string("INSERT INTO t VALUES ") + c.rows).ok());
    }
    auto got = collect();
    if (c.expect_count < 0) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().kind(), ErrorKind::Database) << c.name;
      EXPECT_NE(got.error().text().find(c.error_part), std::string::npos)
          << c.name << ": " << got.error().text();
    } else {
      ASSERT_TRUE(got.ok()) << c.name;
      ASSERT_EQ(got->size(), static_cast<size_t>(c.expect_count)) << c.name;
      // Each good row's n equals its pos, so count i + 1 at index i proves the order.
      for (size_t i = 0; i < got->size(); ++i) EXPECT_EQ((*got)[i].count, int(i + 1));
    }
  }
}

TEST_F(RowCollection, StatementIsResetSoItCanRunAgain) {
  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES (1,'a',1)").ok());
  auto stmt = conn.prepare("SELECT name, n FROM t");
  EXPECT_EQ(collect_rows(*stmt, map_rec)->size(), 1u);
  EXPECT_EQ(collect_rows(*stmt, map_rec)->size(), 1u);
}

TEST(CollectResults, FirstFailingConversionWinsAndNothingElseIsReturned) {
  std::vector<std::string> rows = {"[1]", "not json", "[3]"};
  int converted = 0;
  auto got = collect_results(rows, [&](std::string s) -> Result<std::string> {
    ++converted;
    if (s.front() != '[') return AppError::invalid_input("bad tags_json: " + s);
    return s;
  });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "invalid input: bad tags_json: not json");
  // "[1]" and "not json" were converted; "[3]" was never tried.
  EXPECT_EQ(converted, 2);
}

}  // namespace
}  // namespace qn::db
