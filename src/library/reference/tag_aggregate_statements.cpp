#include "library/reference/tag_aggregate_statements.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "repositories/prompt_chunk_repository.h"
#include "tags/tag_extraction.h"

namespace qn::tag_aggregate_statements {

namespace {

// A tag's casing and category come from its first live chunk in the whole library, whatever
// the scope; ties of created_at go to the chunk inserted first.
#define QN_FIRST_SEEN(column)                                                               \
  "(SELECT " column                                                                         \
  " FROM chunk_tags ct2 JOIN prompt_chunks pc2 ON pc2.id = ct2.chunk_id WHERE "             \
  "ct2.tag_key = ct.tag_key AND pc2.is_deleted = 0 ORDER BY pc2.created_at ASC, pc2.rowid " \
  "ASC LIMIT 1)"
#define QN_FIRST_TAG_EN QN_FIRST_SEEN("ct2.tag_en")
#define QN_FIRST_CATEGORY QN_FIRST_SEEN("pc2.category")

const char* PERSONA_CONDITION =
    "EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE psim.source_image_id = "
    "pc.source_image_id AND psim.persona_id = ? AND psim.is_deleted = 0)";

// The live chunks, limited to the persona's images when one is given.
std::string scope_clause(const std::optional<std::string>& persona_id) {
  std::string clause = "pc.is_deleted = 0";
  if (persona_id) clause += std::string(" AND ") + PERSONA_CONDITION;
  return clause;
}

// Binds the persona id (when there is one) from position `at`; answers the next position.
Result<int> bind_scope(db::Statement& stmt, int at, const std::optional<std::string>& persona_id) {
  if (persona_id) QN_CHECK(stmt.bind(at++, *persona_id));
  return at;
}

}  // namespace

Result<std::vector<TagCatalogEntry>> persona_tag_frequencies(const db::Connection& conn,
                                                             const std::string& persona_id) {
  QN_TRY(auto chunks, PromptChunkRepository::list_by_persona(conn, persona_id));
  std::vector<TagCatalogEntry> out;
  std::unordered_map<std::string, size_t> by_key;
  for (const auto& chunk : chunks) {
    for (auto& tag : tag_extraction::extract_tags(chunk.text_en)) {
      auto [it, added] = by_key.try_emplace(tag.tag_key, out.size());
      if (added) {
        out.push_back({std::move(tag.tag_key), std::move(tag.tag_en), chunk.category, 1});
      } else {
        ++out[it->second].count;
      }
    }
  }
  sort_in_page_order(out);
  return out;
}

namespace {

// UTF-8 byte order is code point order; UTF-16 differs only where a character from U+10000 up
// (four bytes, a surrogate pair) meets one of U+E000 to U+FFFF (three bytes led by EE or EF):
// the pair comes first. Both texts are valid UTF-8, so the first differing bytes either both
// lead a character or sit in characters of the same length.
bool before_in_utf16(std::string_view a, std::string_view b) {
  auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (y == b.end()) return false;
  if (x == a.end()) return true;
  const auto p = static_cast<unsigned char>(*x);
  const auto q = static_cast<unsigned char>(*y);
  if (p >= 0xF0 && (q == 0xEE || q == 0xEF)) return true;
  if (q >= 0xF0 && (p == 0xEE || p == 0xEF)) return false;
  return p < q;
}

}  // namespace

void sort_in_page_order(std::vector<TagCatalogEntry>& rows) {
  std::sort(rows.begin(), rows.end(), [](const TagCatalogEntry& a, const TagCatalogEntry& b) {
    if (a.count != b.count) return a.count > b.count;
    return before_in_utf16(a.tag_en, b.tag_en);
  });
}

int32_t whole_percent(int64_t count, int64_t total) {
  return static_cast<int32_t>(
      std::round(static_cast<double>(count) / static_cast<double>(total) * 100.0));
}

Result<std::vector<TagCatalogEntry>> tag_catalog(const db::Connection& conn,
                                                 const std::optional<std::string>& persona_id) {
  QN_TRY(auto stmt,
         conn.prepare("SELECT ct.tag_key, " QN_FIRST_TAG_EN " AS tag_en, " QN_FIRST_CATEGORY
                      " AS category, COUNT(*) AS count FROM chunk_tags ct JOIN "
                      "prompt_chunks pc ON pc.id = ct.chunk_id WHERE " +
                      scope_clause(persona_id) +
                      " GROUP BY ct.tag_key ORDER BY count DESC, ct.tag_key ASC"));
  QN_CHECK(bind_scope(stmt, 1, persona_id));
  return db::collect_rows(stmt, [](const db::Row& row) -> Result<TagCatalogEntry> {
    TagCatalogEntry e;
    QN_TRY(e.tag_key, row.text(0));
    QN_TRY(e.tag_en, row.text(1));
    QN_TRY(e.category, row.text(2));
    QN_TRY(e.count, row.i32(3));
    return e;
  });
}

Result<std::vector<CooccurringTagEntry>> cooccurring_tags(
    const db::Connection& conn, const std::string& tag_key,
    const std::optional<std::string>& persona_id, uint32_t limit) {
  std::string conditions = "ct.tag_key = ? AND pc.is_deleted = 0";
  if (persona_id) conditions += std::string(" AND ") + PERSONA_CONDITION;

  QN_TRY(auto total_stmt, conn.prepare("SELECT COUNT(DISTINCT pc.source_image_id) FROM "
                                       "chunk_tags ct JOIN prompt_chunks pc ON pc.id = "
                                       "ct.chunk_id WHERE " +
                                       conditions));
  QN_CHECK(total_stmt.bind(1, tag_key));
  QN_CHECK(bind_scope(total_stmt, 2, persona_id));
  QN_TRY(auto totals, db::collect_rows(total_stmt, [](const db::Row& row) { return row.i64(0); }));
  const int64_t total = totals.empty() ? 0 : totals.front();
  if (total == 0) return std::vector<CooccurringTagEntry>();

  QN_TRY(auto stmt,
         conn.prepare("WITH selected_images AS ( SELECT DISTINCT pc.source_image_id FROM "
                      "chunk_tags ct JOIN prompt_chunks pc ON pc.id = ct.chunk_id WHERE " +
                      conditions +
                      " ) SELECT ct.tag_key, " QN_FIRST_TAG_EN " AS tag_en, " QN_FIRST_CATEGORY
                      " AS category, COUNT(DISTINCT pc.source_image_id) AS count FROM "
                      "chunk_tags ct JOIN prompt_chunks pc ON pc.id = ct.chunk_id WHERE "
                      "pc.source_image_id IN (SELECT source_image_id FROM selected_images) AND "
                      "ct.tag_key != ? AND pc.is_deleted = 0 GROUP BY ct.tag_key ORDER BY count "
                      "DESC, ct.tag_key ASC LIMIT ?"));
  QN_CHECK(stmt.bind(1, tag_key));
  QN_TRY(int at, bind_scope(stmt, 2, persona_id));
  QN_CHECK(stmt.bind(at, tag_key));
  QN_CHECK(stmt.bind(at + 1, static_cast<int64_t>(limit)));
  return db::collect_rows(stmt, [total](const db::Row& row) -> Result<CooccurringTagEntry> {
    CooccurringTagEntry e;
    QN_TRY(e.tag_key, row.text(0));
    QN_TRY(e.tag_en, row.text(1));
    QN_TRY(e.category, row.text(2));
    QN_TRY(e.count, row.i32(3));
    e.percentage = whole_percent(e.count, total);
    return e;
  });
}

Result<std::vector<TagInsightsExportRow>> tag_insights_export(
    const db::Connection& conn, const std::optional<std::string>& persona_id) {
  const std::string scope = scope_clause(persona_id);

  QN_TRY(auto names_stmt,
         conn.prepare("SELECT DISTINCT ct.tag_key, p.name FROM chunk_tags ct JOIN prompt_chunks "
                      "pc ON pc.id = ct.chunk_id JOIN persona_source_image_mappings m ON "
                      "m.source_image_id = pc.source_image_id AND m.is_deleted = 0 JOIN "
                      "personas p ON p.id = m.persona_id AND COALESCE(p.is_deleted, 0) = 0 "
                      "WHERE " +
                      scope + " ORDER BY ct.tag_key ASC, p.name COLLATE NOCASE ASC, p.name ASC"));
  QN_CHECK(bind_scope(names_stmt, 1, persona_id));
  std::unordered_map<std::string, std::vector<std::string>> names;
  for (;;) {
    QN_TRY(bool more, names_stmt.step());
    if (!more) break;
    QN_TRY(auto key, names_stmt.row().text(0));
    QN_TRY(auto name, names_stmt.row().text(1));
    names[std::move(key)].push_back(std::move(name));
  }

  QN_TRY(auto stmt,
         conn.prepare("SELECT ct.tag_key, " QN_FIRST_TAG_EN " AS tag_en, " QN_FIRST_CATEGORY
                      " AS category, COUNT(*) AS count, MIN(pc.created_at) AS "
                      "first_seen, MAX(pc.created_at) AS last_seen FROM chunk_tags ct "
                      "JOIN prompt_chunks pc ON pc.id = ct.chunk_id WHERE " +
                      scope + " GROUP BY ct.tag_key ORDER BY count DESC, ct.tag_key ASC"));
  QN_CHECK(bind_scope(stmt, 1, persona_id));
  return db::collect_rows(stmt, [&names](const db::Row& row) -> Result<TagInsightsExportRow> {
    TagInsightsExportRow r;
    QN_TRY(r.tag_key, row.text(0));
    QN_TRY(r.tag_en, row.text(1));
    QN_TRY(r.category, row.text(2));
    QN_TRY(r.count, row.i32(3));
    QN_TRY(r.first_seen, row.text(4));
    QN_TRY(r.last_seen, row.text(5));
    if (auto it = names.find(r.tag_key); it != names.end()) {
      r.persona_names = std::move(it->second);
      names.erase(it);
    }
    return r;
  });
}

}  // namespace qn::tag_aggregate_statements
