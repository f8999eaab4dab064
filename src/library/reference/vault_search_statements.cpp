#include "library/reference/vault_search_statements.h"

#include <set>

#include "base/utf8.h"
#include "db/statements.h"
#include "library/vault_search/vault_search.h"
#include "repositories/source_image_repository.h"

namespace qn::vault_search_statements {

namespace {

const char* const QUALIFIED =
    "si.id, si.image_local_path, si.original_name, si.metadata, si.created_at, "
    "si.local_updated_at, si.is_deleted, si.thumbnail_local_path, si.width, si.height, "
    "si.file_size_bytes, si.subject_type, si.subject_type_source, si.is_demo";

Status bind_texts(db::Statement& stmt, const std::vector<std::string>& values) {
  int i = 0;
  for (const auto& v : values) QN_CHECK(stmt.bind(++i, v));
  return {};
}

}  // namespace

Result<VaultSearchPage> search_paginated(const db::Connection& conn,
                                         const VaultSearchInput& input) {
  std::vector<std::string> conditions = {"si.is_deleted = 0"};
  std::vector<std::string> values;
  if (input.persona_id) {
    conditions.emplace_back(
        "EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE psim.source_image_id = "
        "si.id AND psim.persona_id = ? AND psim.is_deleted = 0)");
    values.push_back(*input.persona_id);
  } else if (input.unmapped_only) {
    conditions.emplace_back(
        "NOT EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE "
        "psim.source_image_id = si.id AND psim.is_deleted = 0)");
  }
  if (!input.tags.empty()) {
    std::string marks;
    for (size_t i = 0; i < input.tags.size(); ++i) marks += i ? ", ?" : "?";
    std::string having = input.match_mode == "OR" ? "HAVING COUNT(DISTINCT ct.tag_key) >= 1"
                                                  : "HAVING COUNT(DISTINCT ct.tag_key) = " +
                                                        std::to_string(input.tags.size());
    conditions.push_back(
        "si.id IN (SELECT pc.source_image_id FROM prompt_chunks pc INNER JOIN chunk_tags ct ON "
        "ct.chunk_id = pc.id WHERE pc.is_deleted = 0 AND ct.tag_key IN (" +
        marks + ") GROUP BY pc.source_image_id " + having + ")");
    values.insert(values.end(), input.tags.begin(), input.tags.end());
  }
  if (input.query) {
    std::string q(utf8::trim(*input.query, utf8::is_white_space));
    if (!q.empty()) {
      std::string phrase = "\"";
      for (char c : q) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
      phrase += "\"";
      conditions.push_back(
          "(si.id IN (SELECT pc.source_image_id FROM prompt_chunks pc INNER JOIN "
          "prompt_chunks_fts fts ON fts.chunk_id = pc.id WHERE pc.is_deleted = 0 AND "
          "prompt_chunks_fts MATCH ?) OR si.original_name LIKE ?" +
          std::string(db::LIKE_ESCAPE) + ")");
      values.push_back(phrase);
      values.push_back(db::like_contains_pattern(q));
    }
  }
  if (!input.subject_types.empty()) {
    std::string parts;
    for (const auto& t : input.subject_types) {
      if (!parts.empty()) parts += " OR ";
      if (t == UNCLASSIFIED) {
        parts += "si.subject_type IS NULL";
      } else {
        parts += "si.subject_type = ?";
        values.push_back(t);
      }
    }
    conditions.push_back("(" + parts + ")");
  }
  std::string where;
  for (const auto& c : conditions) where += (where.empty() ? "" : " AND ") + c;

  VaultSearchPage page;
  {
    QN_TRY(auto stmt, conn.prepare("SELECT COUNT(*) FROM source_images si WHERE " + where));
    QN_CHECK(bind_texts(stmt, values));
    QN_TRY(bool row, stmt.step());
    if (row) {
      QN_TRY(page.total_count, stmt.row().u32(0));
    }
  }
  std::string page_where = where;
  if (input.cursor) {
    QN_TRY(auto after, vault_search::read_vault_cursor(*input.cursor));
    page_where += " AND (si.created_at < ? OR (si.created_at = ? AND si.id < ?))";
    values.insert(values.end(), {after.first, after.first, after.second});
  }
  const uint32_t limit = input.limit == 0 ? 1 : std::min<uint32_t>(input.limit, 200);
  QN_TRY(auto stmt,
         conn.prepare("SELECT " + std::string(QUALIFIED) + " FROM source_images si WHERE " +
                      page_where + " ORDER BY si.created_at DESC, si.id DESC LIMIT ?"));
  QN_CHECK(bind_texts(stmt, values));
  QN_CHECK(stmt.bind(static_cast<int>(values.size()) + 1, static_cast<int64_t>(limit) + 1));
  QN_TRY(page.items, db::collect_rows(stmt, SourceImageRepository::map_row));
  if (page.items.size() > limit) {
    page.items.resize(limit);
    page.next_cursor = vault_search::vault_cursor(page.items.back());
  }
  if (!page.items.empty()) {
    std::string marks;
    std::vector<std::string> ids;
    for (const auto& item : page.items) {
      marks += marks.empty() ? "?" : ", ?";
      ids.push_back(item.id);
    }
    QN_TRY(auto tags, conn.prepare("SELECT pc.source_image_id, ct.tag_key, ct.tag_en FROM "
                                   "prompt_chunks pc INNER JOIN chunk_tags ct ON ct.chunk_id = "
                                   "pc.id WHERE pc.is_deleted = 0 AND pc.source_image_id IN (" +
                                   marks + ") ORDER BY pc.created_at ASC"));
    QN_CHECK(bind_texts(tags, ids));
    std::set<std::pair<std::string, std::string>> seen;
    for (;;) {
      QN_TRY(bool more, tags.step());
      if (!more) break;
      auto r = tags.row();
      QN_TRY(std::string image, r.text(0));
      QN_TRY(std::string key, r.text(1));
      QN_TRY(std::string text, r.text(2));
      if (seen.emplace(image, key).second) page.tags_by_image_id[image].push_back(text);
    }
  }
  return page;
}

}  // namespace qn::vault_search_statements
