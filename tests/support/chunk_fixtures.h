// Rows for chunk tests written straight in SQL, and a check of everything the chunk store
// keeps in step with a chunk's text.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace qn::test {

inline constexpr const char* DEMO_IMAGE_ID = "5eed5eed-0000-4000-8000-7175696c6e6b";

struct ImageRow {
  std::string id;
  std::string created_at = "2024-01-01 00:00:00";
  bool is_deleted = false;
  bool is_demo = false;
};

// Inserts a source_images row (the image store is not needed for chunk tests).
void insert_image(const db::Connection& conn, const ImageRow& image);
void insert_persona(const db::Connection& conn, const std::string& id);
void insert_mapping(const db::Connection& conn, const std::string& persona_id,
                    const std::string& source_image_id, bool detached = false);

// Runs one statement whose every argument is text; fails the test on an error.
void exec_sql(const db::Connection& conn, const std::string& sql,
              const std::vector<std::string>& args = {});
// The first column of the first row as text, or "<none>".
std::string query_text(const db::Connection& conn, const std::string& sql,
                       const std::vector<std::string>& args = {});

// The chunk's tag rows as (tag_key, tag_en), in key order.
std::vector<std::pair<std::string, std::string>> tag_rows(const db::Connection& conn,
                                                          const std::string& chunk_id);
// Ids of the chunks whose full-text row matches the FTS5 query, in id order.
std::vector<std::string> fts_match(const db::Connection& conn, const std::string& query);

// Every way the tag rows and full-text rows have left the chunks' texts: a live chunk's tag
// rows are exactly the tag rule's pairs, a tombstone has none, every chunk has one full-text
// row under its rowid with its id and current text, and no full-text row is left over.
// Empty when all is in step.
std::vector<std::string> chunk_index_faults(const db::Connection& conn);

}  // namespace qn::test
