#include "support/library_rows.h"

#include <stdexcept>

#include "tags/tag_extraction.h"

namespace qn::test {

namespace {

void must(const Status& st, const std::string& what) {
  if (!st.ok()) throw std::runtime_error(what + ": " + st.error().text());
}

db::Statement prepared(const db::Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) throw std::runtime_error(sql + ": " + stmt.error().text());
  return std::move(stmt).value();
}

}  // namespace

void add_image(const db::Connection& conn, const LibraryImage& r) {
  auto stmt = prepared(conn,
                       "INSERT INTO source_images (id, image_local_path, original_name, "
                       "created_at, local_updated_at, is_deleted, thumbnail_local_path, "
                       "subject_type, subject_type_source, is_demo, width, height) VALUES (?1, "
                       "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  std::optional<std::string> source;
  if (r.subject_type) source = "model";
  must(stmt.bind_all(r.id, r.image_local_path.value_or("images/" + r.id + "/" + r.id + ".png"),
                     r.original_name, r.created_at, r.local_updated_at, r.is_deleted,
                     r.thumbnail_local_path, r.subject_type, source, r.is_demo, r.width, r.height),
       "bind image");
  must(stmt.exec(), "insert image " + r.id);
}

std::string add_chunk(const db::Connection& conn, const std::string& image_id,
                      const std::string& text_en, const std::string& created_at, bool is_deleted,
                      std::string id) {
  static int counter = 0;
  if (id.empty()) id = image_id + "-c" + std::to_string(++counter);
  auto stmt = prepared(conn,
                       "INSERT INTO prompt_chunks (id, source_image_id, category, text_en, "
                       "confidence, created_at, local_updated_at, is_deleted) VALUES (?1, ?2, "
                       "'SUBJECT', ?3, 1.0, ?4, ?4, ?5)");
  must(stmt.bind_all(id, image_id, text_en, created_at, is_deleted), "bind chunk");
  must(stmt.exec(), "insert chunk " + id);
  if (is_deleted) return id;
  for (const auto& t : tag_extraction::extract_tags(text_en)) {
    auto tag =
        prepared(conn, "INSERT INTO chunk_tags (chunk_id, tag_key, tag_en) VALUES (?1, ?2, ?3)");
    must(tag.bind_all(id, t.tag_key, t.tag_en), "bind tag");
    must(tag.exec(), "insert tag " + t.tag_key);
  }
  return id;
}

void add_persona(const db::Connection& conn, const std::string& id, const std::string& name,
                 bool is_deleted) {
  auto stmt = prepared(conn, "INSERT INTO personas (id, name, is_deleted) VALUES (?1, ?2, ?3)");
  must(stmt.bind_all(id, name, is_deleted), "bind persona");
  must(stmt.exec(), "insert persona " + id);
}

std::vector<std::vector<std::string>> rows(const db::Connection& conn, const std::string& sql) {
  auto stmt = prepared(conn, sql);
  std::vector<std::vector<std::string>> out;
  for (;;) {
    auto more = stmt.step();
    if (!more.ok()) throw std::runtime_error(sql + ": " + more.error().text());
    if (!*more) break;
    std::vector<std::string> row;
    for (int i = 0; i < stmt.row().column_count(); ++i) {
      const unsigned char* t = sqlite3_column_text(stmt.raw(), i);
      row.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace qn::test
