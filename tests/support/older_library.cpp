#include "support/older_library.h"

#include <gtest/gtest.h>

#include "db/migrations.h"
#include "support/test_support.h"

namespace qn::test {

void migrate_as_older_build(const db::Connection& conn, int version) {
  ASSERT_TRUE(conn.exec("PRAGMA foreign_keys = OFF").ok());
  auto migrated = db::migrate_to(conn, db::migration_steps(), version);
  ASSERT_TRUE(migrated.ok()) << migrated.error().text();
  ASSERT_TRUE(conn.exec("PRAGMA foreign_keys = ON").ok());
}

void seed_older_library(const db::Connection& conn) {
  migrate_as_older_build(conn, OLDER_LIBRARY_VERSION);
  if (::testing::Test::HasFatalFailure()) return;
  auto seeded = conn.exec(
      "INSERT INTO personas (id, name) VALUES ('p1', 'Ada');"
      "INSERT INTO source_images (id, persona_id, image_local_path, metadata, created_at, "
      "  local_updated_at, is_deleted) VALUES "
      "  ('i1', 'p1', 'images/i1/i1.png', '{\"subjectType\":\"PHOTO_PERSON\"}', "
      "   '2024-01-01 00:00:00', '2024-02-02 00:00:00', 0),"
      "  ('i2', 'p1', 'images/i2/i2.png', NULL, '2024-01-03 00:00:00', "
      "   '2024-02-03 00:00:00', 1);"
      "INSERT INTO prompt_chunks (id, source_image_id, category, text_en) "
      "  VALUES ('c1', 'i1', 'SUBJECT', 'red hat, smile');");
  ASSERT_TRUE(seeded.ok()) << seeded.error().text();
}

void expect_older_library_migrated(const db::Connection& conn, const std::string& at) {
  EXPECT_EQ(column_texts(conn,
                         "SELECT persona_id || ' ' || source_image_id || ' ' || is_deleted FROM "
                         "persona_source_image_mappings ORDER BY source_image_id"),
            (std::vector<std::string>{"p1 i1 0", "p1 i2 1"}))
      << at;
  EXPECT_EQ(column_texts(conn, "SELECT tag_key FROM chunk_tags ORDER BY tag_key"),
            (std::vector<std::string>{"red hat", "smile"}))
      << at;
  EXPECT_EQ(column_texts(conn,
                         "SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts "
                         "MATCH 'smile'"),
            std::vector<std::string>{"c1"})
      << at;
  EXPECT_EQ(column_texts(conn,
                         "SELECT coalesce(subject_type, '-') FROM source_images "
                         "ORDER BY id"),
            (std::vector<std::string>{"PHOTO_PERSON", "-"}))
      << at;
}

}  // namespace qn::test
