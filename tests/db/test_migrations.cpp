#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "db/connection.h"
#include "db/migrations.h"
#include "support/older_library.h"
#include "support/test_support.h"

namespace qn::db {
namespace {

using test::TempDir;

struct Db {
  TempDir dir;
  DbPool pool;
  PooledConnection conn;
  Db() : pool(open()), conn(std::move(*pool.get())) {}
  DbPool open() { return std::move(*DbPool::create((dir / "quillnook.db").string())); }
  const Connection& c() const { return *conn; }
  // Leaves the database at `version`, as an older build would have.
  void at_version(int version) { test::migrate_as_older_build(c(), version); }
  void exec(const std::string& sql) {
    auto st = c().exec(sql);
    ASSERT_TRUE(st.ok()) << st.error().text() << "\n" << sql;
  }
  int64_t num(const std::string& sql) { return *c().query_i64(sql); }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    auto stmt = c().prepare(sql);
    EXPECT_TRUE(stmt.ok()) << sql;
    while (*stmt->step()) {
      std::vector<std::string> r;
      for (int i = 0; i < stmt->row().column_count(); ++i) {
        const auto* t = sqlite3_column_text(stmt->raw(), i);
        r.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
      }
      out.push_back(r);
    }
    return out;
  }
};

using Rows = std::vector<std::vector<std::string>>;

// Tables with their columns (order, type, NOT NULL, default, key), indexes, triggers.
std::string schema_dump(Db& db) {
  std::string out;
  for (auto& obj : db.rows("SELECT type, name, tbl_name, sql FROM sqlite_master "
                           "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name")) {
    std::string sql = std::regex_replace(obj[3], std::regex("\\s+"), " ");
    out += obj[0] + " " + obj[1] + " ON " + obj[2] + ": " + sql + "\n";
    if (obj[0] == "table") {
      for (auto& col : db.rows("SELECT cid, name, type, \"notnull\", dflt_value, pk FROM "
                               "pragma_table_info('" +
                               obj[1] + "')")) {
        out += "  column " + col[0] + " " + col[1] + " " + col[2] + " notnull=" + col[3] +
               " default=" + col[4] + " pk=" + col[5] + "\n";
      }
    }
  }
  return out;
}

TEST(Migrations, EmptyDatabaseReachesVersion25WithTheGoldenSchema) {
  Db db;
  ASSERT_TRUE(run_migrations(db.c()).ok());
  EXPECT_EQ(db.num("PRAGMA user_version"), 25);
  EXPECT_EQ(db.num("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db.num("SELECT count(*) FROM sqlite_master WHERE name LIKE '%recipe%' "
                   "OR name LIKE '%archives%'"),
            0);
  EXPECT_EQ(db.num("SELECT count(*) FROM chunk_tags"), 0);
  EXPECT_EQ(db.num("SELECT count(*) FROM prompt_chunks_fts"), 0);

  std::string dump = schema_dump(db);
  auto golden = std::filesystem::path(QN_FIXTURES_DIR) / "schema_v25.txt";
  if (std::getenv("QN_UPDATE_GOLDEN")) test::write_file(golden, dump);
  EXPECT_EQ(dump, test::read_file(golden));
}

TEST(Migrations, ACurrentDatabaseWithoutTheAccessIndexesGetsThemAndKeepsItsVersion) {
  Db db;
  db.at_version(25);  // as a build before the access indexes left it
  db.exec(
      "INSERT INTO source_images (id, image_local_path) VALUES ('i', 'images/i.png');"
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en) "
      "  VALUES ('c', 'i', 'SUBJECT', 'a');");
  const std::string index =
      "SELECT count(*) FROM sqlite_master WHERE name = 'idx_prompt_chunks_id_live_image'";
  EXPECT_EQ(db.num(index), 0);
  ASSERT_TRUE(run_migrations(db.c()).ok());
  EXPECT_EQ(db.num(index), 1);
  EXPECT_EQ(db.num("PRAGMA user_version"), 25);
  EXPECT_EQ(db.num("SELECT count(*) FROM prompt_chunks INDEXED BY "
                   "idx_prompt_chunks_id_live_image WHERE id = 'c'"),
            1);
}

TEST(Migrations, CurrentDatabaseIsNotWrittenAndNewerOneIsRefusedUnchanged) {
  for (int version : {25, 26}) {
    TempDir dir;
    auto path = dir / "quillnook.db";
    {
      auto pool = DbPool::create(path.string());
      auto conn = pool->get();
      ASSERT_TRUE(run_migrations(**conn).ok());
      ASSERT_TRUE((*conn)->exec("PRAGMA user_version = " + std::to_string(version)).ok());
    }
    std::string before = test::read_file(path);
    {
      auto pool = DbPool::create(path.string());
      auto conn = pool->get();
      auto st = run_migrations(**conn);
      EXPECT_EQ(st.ok(), version == 25);
      if (!st.ok()) {
        EXPECT_EQ(st.error().kind(), ErrorKind::Migration);
        EXPECT_EQ(st.error().text().rfind("migration error: ", 0), 0u);
      }
      EXPECT_EQ(*(*conn)->query_i64("PRAGMA foreign_keys"), 1);
    }
    EXPECT_EQ(test::read_file(path), before) << "version " << version;
  }
}

TEST(Migrations, Version2ImagesBecomeMappingsAndTheTableLosesPersonaId) {
  Db db;
  db.at_version(2);
  db.exec(
      "INSERT INTO personas (id, name) VALUES ('p1', 'Ada');"
      "INSERT INTO source_images (id, persona_id, image_local_path, created_at, "
      "  local_updated_at, is_deleted) VALUES "
      "  ('i1', 'p1', 'images/i1.png', '2024-01-01 00:00:00', '2024-02-02 00:00:00', 0),"
      "  ('i2', 'p1', 'images/i2.png', '2024-01-03 00:00:00', '2024-02-03 00:00:00', 1);"
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en) "
      "  VALUES ('c1', 'i1', 'SUBJECT', 'a, b');");
  ASSERT_TRUE(run_migrations(db.c()).ok());
  EXPECT_EQ(db.rows("SELECT persona_id, source_image_id, created_at, local_updated_at, "
                    "is_deleted, length(id), id GLOB '*[^0-9a-f]*' FROM "
                    "persona_source_image_mappings ORDER BY source_image_id"),
            (Rows{{"p1", "i1", "2024-01-01 00:00:00", "2024-02-02 00:00:00", "0", "32", "0"},
                  {"p1", "i2", "2024-01-03 00:00:00", "2024-02-03 00:00:00", "1", "32", "0"}}));
  EXPECT_EQ(db.num("SELECT count(*) FROM pragma_table_info('source_images') "
                   "WHERE name = 'persona_id'"),
            0);
  EXPECT_EQ(db.num("SELECT count(*) FROM prompt_chunks WHERE source_image_id = 'i1'"), 1);
  EXPECT_EQ(db.rows("SELECT tag_key, tag_en FROM chunk_tags ORDER BY tag_key"),
            (Rows{{"a", "a"}, {"b", "b"}}));
}

TEST(Migrations, OrphanAtVersion2FailsTheForeignKeyCheckAndStaysAtVersion2) {
  Db db;
  db.at_version(2);
  db.exec("INSERT INTO personas (id, name) VALUES ('p1', 'Ada');");
  db.exec(
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO source_images (id, persona_id, image_local_path) "
      "  VALUES ('i1', 'missing', 'images/i1.png');"
      "PRAGMA foreign_keys = ON;");
  auto st = run_migrations(db.c());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind(), ErrorKind::Migration);
  EXPECT_NE(st.error().text().find("foreign key"), std::string::npos) << st.error().text();
  EXPECT_EQ(db.num("PRAGMA user_version"), 2);
  EXPECT_EQ(db.num("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(db.num("SELECT count(*) FROM sqlite_master "
                   "WHERE name = 'persona_source_image_mappings'"),
            0);
  EXPECT_EQ(db.num("SELECT count(*) FROM source_images"), 1);
}

TEST(Migrations, Version12ChunksGetTagRowsFullTextRowsAndKoreanTranslationsKeepTheirTimes) {
  Db db;
  db.at_version(12);
  db.exec(
      "INSERT INTO source_images (id, image_local_path) VALUES ('i1', 'images/i1.png');"
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, is_deleted) VALUES"
      "  ('c1', 'i1', 'HAIR_STYLE', 'Red Hair, red hair, Blue Eyes!', 0),"
      "  ('c2', 'i1', 'SUBJECT', '...', 0),"
      "  ('c3', 'i1', 'SUBJECT', '\tTabbed, ;ÉCLAIR:', 1);"
      "INSERT INTO tag_translations (tag_en, translated_text, source, created_at) VALUES"
      "  ('red hair', '빨간 머리', 'cloud', '2024-05-05 10:00:00');");
  ASSERT_TRUE(run_migrations(db.c()).ok());
  EXPECT_EQ(db.rows("SELECT chunk_id, tag_key, tag_en FROM chunk_tags ORDER BY chunk_id, tag_key"),
            (Rows{{"c1", "blue eyes", "Blue Eyes"},
                  {"c1", "red hair", "Red Hair"},
                  // SQLite's lower() folds only A-Z; a leading tab is kept.
                  {"c3", "\ttabbed", "\tTabbed"},
                  {"c3", "Éclair", "ÉCLAIR"}}));
  EXPECT_EQ(
      db.rows("SELECT chunk_id, text_en FROM prompt_chunks_fts ORDER BY chunk_id"),
      (Rows{
          {"c1", "Red Hair, red hair, Blue Eyes!"}, {"c2", "..."}, {"c3", "\tTabbed, ;ÉCLAIR:"}}));
  EXPECT_EQ(db.rows("SELECT language, updated_at, local_updated_at, is_deleted "
                    "FROM tag_translations"),
            (Rows{{"ko", "2024-05-05 10:00:00", "2024-05-05 10:00:00", "0"}}));
}

TEST(Migrations, Version19SubjectTypeMovesOutOfMetadata) {
  Db db;
  db.at_version(19);
  db.exec(
      "INSERT INTO source_images (id, image_local_path, metadata) VALUES"
      "  ('a', 'images/a.png', '{\"subjectType\":\"PHOTO_PERSON\",\"x\":1}'),"
      "  ('b', 'images/b.png', '{\"x\":1}'),"
      "  ('c', 'images/c.png', NULL),"
      // Not JSON: left alone instead of blocking every start-up.
      "  ('d', 'images/d.png', 'not json');");
  ASSERT_TRUE(run_migrations(db.c()).ok());
  EXPECT_EQ(db.rows("SELECT id, subject_type, subject_type_source, metadata, is_demo "
                    "FROM source_images ORDER BY id"),
            (Rows{{"a", "PHOTO_PERSON", "model", "NULL", "0"},
                  {"b", "NULL", "NULL", "{\"x\":1}", "0"},
                  {"c", "NULL", "NULL", "NULL", "0"},
                  {"d", "NULL", "NULL", "not json", "0"}}));
}

TEST(Migrations, Version22TemplatesKeepTheirFirstPersonaAndTheDemoCardIsMarked) {
  Db db;
  db.at_version(22);
  db.exec(
      "INSERT INTO prompt_templates (id, title, tags_json, variables_json, local_updated_at, "
      "  persona_ids_json) VALUES"
      "  ('t1', 'a', '[]', '[]', '2020-01-01 00:00:00', '[\"p1\",\"p2\"]'),"
      "  ('t2', 'b', '[]', '[]', '2020-01-01 00:00:00', '[]'),"
      "  ('t3', 'c', '[]', '[]', '2020-01-01 00:00:00', '[3]'),"
      "  ('t4', 'd', '[]', '[]', '2020-01-01 00:00:00', 'nope');"
      "INSERT INTO source_images (id, image_local_path) VALUES"
      "  ('5eed5eed-0000-4000-8000-7175696c6e6b', 'images/demo.png'), ('x', 'images/x.png');");
  ASSERT_TRUE(run_migrations(db.c()).ok());
  EXPECT_EQ(db.rows("SELECT id, persona_id, local_updated_at FROM prompt_templates ORDER BY id"),
            (Rows{{"t1", "p1", "2020-01-01 00:00:00"},
                  {"t2", "NULL", "2020-01-01 00:00:00"},
                  {"t3", "NULL", "2020-01-01 00:00:00"},
                  {"t4", "NULL", "2020-01-01 00:00:00"}}));
  EXPECT_EQ(db.num("SELECT count(*) FROM pragma_table_info('prompt_templates') "
                   "WHERE name = 'persona_ids_json'"),
            0);
  EXPECT_EQ(db.rows("SELECT id, is_demo FROM source_images ORDER BY id"),
            (Rows{{"5eed5eed-0000-4000-8000-7175696c6e6b", "1"}, {"x", "0"}}));
}

TEST(Schema, DefaultsConstraintsAndFullTextTriggersHold) {
  Db db;
  ASSERT_TRUE(run_migrations(db.c()).ok());
  db.exec(
      "INSERT INTO personas (id, name) VALUES ('p1', 'Ada');"
      "INSERT INTO prompt_templates (id, title, tags_json, variables_json) "
      "  VALUES ('t1', 'T', '[]', '[]');"
      "INSERT INTO source_images (id, image_local_path) VALUES ('i1', 'images/i1.png');"
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en) VALUES"
      "  ('c1', 'i1', 'SUBJECT', 'old text'), ('c2', 'i1', 'SUBJECT', 'other');"
      "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, is_deleted)"
      "  VALUES ('m1', 'p1', 'i1', 1);");
  EXPECT_EQ(db.rows("SELECT local_updated_at, icon FROM personas"),
            (Rows{{"1970-01-01 00:00:00", "user"}}));
  EXPECT_NE(db.rows("SELECT local_updated_at FROM prompt_templates")[0][0], "1970-01-01 00:00:00");
  // A tombstoned pair still blocks a second mapping row.
  EXPECT_FALSE(db.c()
                   .exec("INSERT INTO persona_source_image_mappings (id, persona_id, "
                         "source_image_id) VALUES ('m2', 'p1', 'i1')")
                   .ok());
  EXPECT_FALSE(db.c().exec("INSERT INTO chunk_tags VALUES ('nope', 'k', 'K')").ok());

  db.exec("UPDATE prompt_chunks SET is_deleted = 1 WHERE id = 'c1'");
  EXPECT_EQ(db.rows("SELECT chunk_id, text_en FROM prompt_chunks_fts ORDER BY chunk_id"),
            (Rows{{"c1", "old text"}, {"c2", "other"}}));
  db.exec("UPDATE prompt_chunks SET text_en = 'new words' WHERE id = 'c1'");
  EXPECT_EQ(db.rows("SELECT chunk_id, text_en FROM prompt_chunks_fts ORDER BY chunk_id"),
            (Rows{{"c1", "new words"}, {"c2", "other"}}));
  EXPECT_EQ(db.rows("SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH 'words'"),
            (Rows{{"c1"}}));
  db.exec("DELETE FROM prompt_chunks WHERE id = 'c2'");
  EXPECT_EQ(db.rows("SELECT chunk_id FROM prompt_chunks_fts"), (Rows{{"c1"}}));

  db.exec(
      "INSERT INTO token_usage_logs (id, provider, model_name, feature, total_tokens, "
      "source_image_id) VALUES ('u1', 'google', 'm', 'decompose', 7, 'i1');"
      "DELETE FROM source_images WHERE id = 'i1';");
  EXPECT_EQ(db.rows("SELECT total_tokens, source_image_id FROM token_usage_logs"),
            (Rows{{"7", "NULL"}}));
  EXPECT_EQ(db.num("SELECT count(*) FROM prompt_chunks_fts"), 0);
}

}  // namespace
}  // namespace qn::db
