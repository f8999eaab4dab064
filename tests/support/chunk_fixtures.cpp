#include "support/chunk_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tags/tag_extraction.h"

namespace qn::test {

namespace {

db::Statement prepared(const db::Connection& conn, const std::string& sql,
                       const std::vector<std::string>& args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << sql << ": " << stmt.error().text();
    return {};
  }
  for (size_t i = 0; i < args.size(); ++i) {
    EXPECT_TRUE(stmt->bind(static_cast<int>(i + 1), args[i]).ok());
  }
  return std::move(stmt).value();
}

// Every row's columns as text (NULL as "<null>").
std::vector<std::vector<std::string>> rows(const db::Connection& conn, const std::string& sql,
                                           const std::vector<std::string>& args = {}) {
  auto stmt = prepared(conn, sql, args);
  std::vector<std::vector<std::string>> out;
  if (!stmt.raw()) return out;
  for (;;) {
    auto more = stmt.step();
    if (!more) {
      ADD_FAILURE() << sql << ": " << more.error().text();
      break;
    }
    if (!*more) break;
    std::vector<std::string> row;
    for (int i = 0; i < stmt.row().column_count(); ++i) {
      const unsigned char* t = sqlite3_column_text(stmt.raw(), i);
      row.emplace_back(t ? std::string(reinterpret_cast<const char*>(t),
                                       static_cast<size_t>(sqlite3_column_bytes(stmt.raw(), i)))
                         : "<null>");
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

void exec_sql(const db::Connection& conn, const std::string& sql,
              const std::vector<std::string>& args) {
  auto stmt = prepared(conn, sql, args);
  if (!stmt.raw()) return;
  auto st = stmt.exec();
  EXPECT_TRUE(st.ok()) << sql << ": " << (st.ok() ? "" : st.error().text());
}

std::string query_text(const db::Connection& conn, const std::string& sql,
                       const std::vector<std::string>& args) {
  auto r = rows(conn, sql, args);
  return r.empty() ? "<none>" : r.front().front();
}

void insert_image(const db::Connection& conn, const ImageRow& image) {
  exec_sql(conn,
           "INSERT INTO source_images (id, image_local_path, created_at, is_deleted, is_demo) "
           "VALUES (?1, 'images/' || ?1 || '/' || ?1 || '.png', ?2, ?3, ?4)",
           {image.id, image.created_at, image.is_deleted ? "1" : "0", image.is_demo ? "1" : "0"});
}

void insert_persona(const db::Connection& conn, const std::string& id) {
  exec_sql(conn, "INSERT INTO personas (id, name) VALUES (?1, ?1)", {id});
}

void insert_mapping(const db::Connection& conn, const std::string& persona_id,
                    const std::string& source_image_id, bool detached) {
  exec_sql(conn,
           "INSERT INTO persona_source_image_mappings (id, persona_id, source_image_id, "
           "is_deleted) VALUES (?1 || '/' || ?2, ?1, ?2, ?3)",
           {persona_id, source_image_id, detached ? "1" : "0"});
}

std::vector<std::pair<std::string, std::string>> tag_rows(const db::Connection& conn,
                                                          const std::string& chunk_id) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& r :
       rows(conn, "SELECT tag_key, tag_en FROM chunk_tags WHERE chunk_id = ?1 ORDER BY tag_key",
            {chunk_id})) {
    out.emplace_back(r[0], r[1]);
  }
  return out;
}

std::vector<std::string> fts_match(const db::Connection& conn, const std::string& query) {
  std::vector<std::string> out;
  for (auto& r : rows(conn,
                      "SELECT chunk_id FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH ?1 "
                      "ORDER BY chunk_id",
                      {query})) {
    out.push_back(r[0]);
  }
  return out;
}

std::vector<std::string> chunk_index_faults(const db::Connection& conn) {
  std::vector<std::string> faults;
  for (auto& c : rows(conn, "SELECT id, text_en, is_deleted FROM prompt_chunks")) {
    const std::string& id = c[0];
    std::vector<std::pair<std::string, std::string>> want;
    if (c[2] == "0") {
      for (auto& t : tag_extraction::extract_tags(c[1])) want.emplace_back(t.tag_key, t.tag_en);
      std::sort(want.begin(), want.end());
    }
    if (tag_rows(conn, id) != want) faults.push_back(id + ": tag rows differ from its text");
    auto fts = rows(conn,
                    "SELECT chunk_id, text_en FROM prompt_chunks_fts WHERE rowid = "
                    "(SELECT rowid FROM prompt_chunks WHERE id = ?1)",
                    {id});
    if (fts.size() != 1 || fts[0][0] != id || fts[0][1] != c[1]) {
      faults.push_back(id + ": full-text row missing or stale");
    }
  }
  for (auto& r : rows(conn,
                      "SELECT chunk_id FROM prompt_chunks_fts WHERE rowid NOT IN "
                      "(SELECT rowid FROM prompt_chunks)")) {
    faults.push_back(r[0] + ": full-text row without its chunk");
  }
  for (auto& r : rows(conn,
                      "SELECT DISTINCT chunk_id FROM chunk_tags WHERE chunk_id NOT IN "
                      "(SELECT id FROM prompt_chunks)")) {
    faults.push_back(r[0] + ": tag rows without their chunk");
  }
  return faults;
}

}  // namespace qn::test
