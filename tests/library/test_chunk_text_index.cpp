// The chunks' full-text index damaged in the ways a file loses it: the next start finds it,
// builds it again from the chunk rows and says so once; chunk saves and text searches work again.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>

#include "app/startup.h"
#include "app/state.h"
#include "db/migrations.h"
#include "host/shell_api.h"
#include "library/import_leftovers.h"
#include "support/command_client.h"
#include "support/library_rows.h"
#include "support/test_support.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* IMAGE = "7e570000-0000-4000-8000-000000000001";

struct Started {
  StartupResult result;
  std::string said;  // standard error
};

Started start(const fs::path& data) {
  testing::internal::CaptureStderr();
  StartupResult r = setup_application(test::startup_config(data));
  return {std::move(r), testing::internal::GetCapturedStderr()};
}

// A first run that gives the image its chunks and ends.
void first_run(const fs::path& data, std::initializer_list<const char*> chunks) {
  Started first = start(data);
  ASSERT_TRUE(first.result.ok()) << first.result.error;
  auto conn = first.result.state->db_pool.get();
  test::add_image(**conn, {.id = IMAGE});
  for (const char* text : chunks) test::add_chunk(**conn, IMAGE, text);
}

json text_search(test::CommandClient& client, const std::string& query) {
  json page = client.ok("search_vault_images_paginated", json{{"input",
                                                               {{"unmappedOnly", false},
                                                                {"tags", json::array()},
                                                                {"matchMode", "AND"},
                                                                {"query", query},
                                                                {"subjectTypes", json::array()},
                                                                {"limit", 10}}}}
                                                             .dump());
  return page.is_null() ? json() : page.at("totalCount");
}

std::string save_chunks(test::CommandClient& client, const std::string& text) {
  test::Answer a = client.call(
      "save_prompt_chunks",
      json{{"sourceImageId", IMAGE},
           {"chunks", {{{"category", "SUBJECT"}, {"textEn", text}, {"confidence", 0.9}}}}}
          .dump());
  return a.ok ? "ok" : a.text;
}

TEST(ChunkTextIndex, ADamagedIndexIsRebuiltFromTheChunkRowsAtTheNextStartAndToldOnce) {
  struct Damage {
    const char* name;
    const char* sql;
    bool after_a_crash;  // the run before did not end normally
  };
  const Damage damages[] = {
      {"its settings row emptied", "DELETE FROM prompt_chunks_fts_config", false},
      {"its structure record lost", "DELETE FROM prompt_chunks_fts_data WHERE id = 10", false},
      {"one of its tables dropped", "DROP TABLE prompt_chunks_fts_docsize", false},
      {"rows of its stored text lost", "DELETE FROM prompt_chunks_fts_content", false},
      {"its index pages lost, after a crash", "DELETE FROM prompt_chunks_fts_data WHERE id > 10",
       true},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    test::TempDir tmp;
    const fs::path data = tmp / APP_IDENTIFIER;
    first_run(data, {"red hair, blue eyes", "green coat", "soft light"});
    {
      auto conn = db::Connection::open((data / DATABASE_FILE_NAME).string());
      ASSERT_TRUE(conn.ok());
      // The first run's last writes may still be ending on its own threads: wait for the lock
      // as the product's connections do (the bound only guards against a hang).
      ASSERT_TRUE(conn->exec("PRAGMA busy_timeout = 600000").ok());
      auto damaged = conn->exec(damage.sql);
      ASSERT_TRUE(damaged.ok()) << damaged.error().text();
    }
    if (!damage.after_a_crash) import_leftovers::mark_clean_exit(data);

    Started second = start(data);
    ASSERT_TRUE(second.result.ok()) << second.result.error;
    EXPECT_NE(second.said.find("[startup] the text search index was damaged ("), std::string::npos)
        << second.said;
    EXPECT_NE(second.said.find("; rebuilt from 3 chunk(s)\n"), std::string::npos) << second.said;
    test::CommandClient client(second.result.state, data);
    EXPECT_EQ(client.ok("take_startup_repairs"),
              (json{{"keptPictures", 0}, {"picturesFolder", ""}, {"textIndexRebuilt", true}}));
    EXPECT_EQ(client.ok("take_startup_repairs"), json()) << "told once";
    EXPECT_EQ(text_search(client, "green"), 1);
    EXPECT_EQ(save_chunks(client, "violet dress"), "ok");
    EXPECT_EQ(text_search(client, "violet"), 1);
    EXPECT_EQ(text_search(client, "green"), 0) << "the save replaced the image's chunks";
    client.sql("INSERT INTO prompt_chunks_fts (prompt_chunks_fts) VALUES ('integrity-check')");
    EXPECT_EQ(client.text("PRAGMA integrity_check"), "ok");
    // The rebuilt index has the schema's own form.
    EXPECT_EQ(client.text("SELECT sql FROM sqlite_master WHERE name = 'prompt_chunks_fts'"),
              "CREATE VIRTUAL TABLE prompt_chunks_fts USING fts5(chunk_id UNINDEXED, text_en)");
  }
}

// Another program holds the library's write lock (a database tool left in a transaction) when
// the start after a crash reads the whole index: a lock is no damage, and a sound index is not
// rebuilt for it.
TEST(ChunkTextIndex, ALockHeldElsewhereDuringTheCheckIsNoDamage) {
  test::TempDir tmp;
  const fs::path data = tmp / APP_IDENTIFIER;
  first_run(data, {"red hair", "green coat"});
  auto other = db::Connection::open((data / DATABASE_FILE_NAME).string());
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->exec("PRAGMA busy_timeout = 600000; BEGIN EXCLUSIVE").ok());
  Started again = start(data);
  ASSERT_TRUE(other->exec("COMMIT").ok());
  ASSERT_TRUE(again.result.ok()) << again.result.error;
  EXPECT_NE(again.said.find("[startup] the text search index could not be checked: database "
                            "error: database is locked\n"),
            std::string::npos)
      << again.said;
  EXPECT_EQ(again.said.find("damaged"), std::string::npos) << again.said;
  test::CommandClient client(again.result.state, data);
  EXPECT_EQ(client.ok("take_startup_repairs"), json());
  EXPECT_EQ(text_search(client, "green"), 1);
}

// A library a newer build wrote (the app was downgraded) is refused by the migrations; nothing
// before them may write to it, however its index differs from this build's.
TEST(ChunkTextIndex, TheIndexOfANewerSchemaIsNeitherCheckedNorRebuilt) {
  test::TempDir tmp;
  const fs::path data = tmp / APP_IDENTIFIER;
  first_run(data, {"red hair", "green coat", "soft light"});
  const std::string file = (data / DATABASE_FILE_NAME).string();
  auto rows_in_index = [&] {
    auto conn = db::Connection::open(file);
    EXPECT_TRUE(conn.ok());
    EXPECT_TRUE(conn->exec("PRAGMA busy_timeout = 600000").ok());
    return conn->query_i64("SELECT count(*) FROM prompt_chunks_fts_content").value();
  };
  {
    auto conn = db::Connection::open(file);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("PRAGMA busy_timeout = 600000").ok());
    // The newer build indexes fewer rows than this one would.
    ASSERT_TRUE(conn->exec("DELETE FROM prompt_chunks_fts WHERE text_en = 'green coat'").ok());
    ASSERT_TRUE(conn->exec("PRAGMA user_version = " + std::to_string(db::SCHEMA_VERSION + 1)).ok());
  }
  ASSERT_EQ(rows_in_index(), 2);
  // After a crash too, when the check reads the whole index.
  for (bool crashed : {true, false}) {
    SCOPED_TRACE(crashed ? "after a crash" : "after a normal end");
    if (!crashed) import_leftovers::mark_clean_exit(data);
    Started again = start(data);
    ASSERT_FALSE(again.result.ok());
    EXPECT_EQ(again.result.error,
              "migration error: database version " + std::to_string(db::SCHEMA_VERSION + 1) +
                  " is newer than this program's " + std::to_string(db::SCHEMA_VERSION));
    EXPECT_EQ(again.said, "");
    EXPECT_EQ(rows_in_index(), 2);
  }
}

TEST(ChunkTextIndex, ASoundIndexIsLeftAloneAndNothingIsTold) {
  test::TempDir tmp;
  const fs::path data = tmp / APP_IDENTIFIER;
  first_run(data, {"red hair"});
  // After a crash, the thorough check too.
  for (bool crashed : {true, false}) {
    if (!crashed) import_leftovers::mark_clean_exit(data);
    Started again = start(data);
    ASSERT_TRUE(again.result.ok()) << again.result.error;
    EXPECT_EQ(again.said, "");
    test::CommandClient client(again.result.state, data);
    EXPECT_EQ(client.ok("take_startup_repairs"), json());
    EXPECT_EQ(text_search(client, "hair"), 1);
  }
}

}  // namespace
}  // namespace qn
