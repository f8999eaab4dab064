// Library rows written straight into a test database, with every column the library tests
// set: images, chunks with the tag rows the tag rule gives (their full-text rows come from the
// schema's triggers) and personas; mappings and single statements come from chunk_fixtures.h.
// Each helper throws with the database's text when a statement fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace qn::test {

struct LibraryImage {
  std::string id;
  std::string created_at = "2024-01-01 00:00:00";
  std::optional<std::string> original_name = {};
  std::optional<std::string> subject_type = {};
  bool is_deleted = false;
  std::optional<std::string> image_local_path = {};  // default images/<id>/<id>.png
  std::optional<std::string> thumbnail_local_path = {};
  std::string local_updated_at = "2024-01-01 00:00:00";
  bool is_demo = false;
  std::optional<uint32_t> width = {};
  std::optional<uint32_t> height = {};
};
void add_image(const db::Connection& conn, const LibraryImage& row);

// Answers the chunk's id (made from the image id and a counter when none is given).
std::string add_chunk(const db::Connection& conn, const std::string& image_id,
                      const std::string& text_en,
                      const std::string& created_at = "2024-01-01 00:00:10",
                      bool is_deleted = false, std::string id = "");

void add_persona(const db::Connection& conn, const std::string& id, const std::string& name,
                 bool is_deleted = false);

// Every row of a query, each column as text ("NULL" for NULL).
std::vector<std::vector<std::string>> rows(const db::Connection& conn, const std::string& sql);

}  // namespace qn::test
