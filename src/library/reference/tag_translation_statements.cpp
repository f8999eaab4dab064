#include "library/reference/tag_translation_statements.h"

#include "codec/json_text.h"
#include "db/statements.h"
#include "tags/tag_extraction.h"

namespace qn::tag_translation_statements {

namespace {

// Every tag key on a live chunk with its smallest casing, newest chunk time and highest chunk
// row id, joined to the language's live row (?1) and ranked: 0 for the keys being translated
// (?2, a JSON array), 1 untranslated, 2 translated. A text counts only when something but
// spaces is left.
constexpr const char* STATUS_ROWS =
    "WITH tags AS ( SELECT ct.tag_key, MIN(ct.tag_en) AS tag_en, MAX(pc.created_at) AS seen_at, "
    "MAX(pc.rowid) AS seen_rowid FROM chunk_tags ct JOIN prompt_chunks pc ON pc.id = "
    "ct.chunk_id WHERE pc.is_deleted = 0 GROUP BY ct.tag_key ), status_rows AS ( SELECT "
    "t.tag_key, t.tag_en, t.seen_at, t.seen_rowid, CASE WHEN TRIM(COALESCE(tt.translated_text, "
    "'')) <> '' THEN tt.translated_text END AS translated_text, CASE WHEN "
    "TRIM(COALESCE(tt.translated_text, '')) <> '' THEN tt.source END AS source, "
    "COALESCE(tt.updated_at, tt.created_at) AS translated_at, CASE WHEN tt.source = 'manual' "
    "THEN tt.previous_text END AS previous_text, CASE WHEN t.tag_key IN (SELECT value FROM "
    "json_each(?2)) THEN 0 WHEN TRIM(COALESCE(tt.translated_text, '')) = '' THEN 1 ELSE 2 END "
    "AS rank FROM tags t LEFT JOIN tag_translations tt ON tt.tag_en = t.tag_key AND "
    "tt.language = ?1 AND tt.is_deleted = 0 ) ";

// ?3: the LIKE pattern of the search, or empty for every row.
constexpr const char* STATUS_FILTER =
    "WHERE ?3 = '' OR tag_key LIKE ?3 ESCAPE '\\' OR LOWER(COALESCE(translated_text, '')) LIKE "
    "?3 ESCAPE '\\'";

// Tag rows of live chunks whose key has no live, non-blank translation in ?1 and is not in ?2
// (a JSON array).
constexpr const char* BACKLOG_ROWS =
    "FROM chunk_tags ct JOIN prompt_chunks pc ON pc.id = ct.chunk_id WHERE pc.is_deleted = 0 "
    "AND NOT EXISTS (SELECT 1 FROM tag_translations tt WHERE tt.tag_en = ct.tag_key AND "
    "tt.language = ?1 AND tt.is_deleted = 0 AND TRIM(tt.translated_text) <> '') AND ct.tag_key "
    "NOT IN (SELECT value FROM json_each(?2))";

// A list of texts as a JSON array, for the database's json_each.
std::string json_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    codec::write_string(out, items[i]);
  }
  out += ']';
  return out;
}

// The needle inside %…%, taken literally; empty for no search.
std::string like_pattern(const std::string& needle) {
  return needle.empty() ? std::string() : db::like_contains_pattern(needle);
}

Result<int32_t> count(db::Statement& stmt) {
  QN_TRY(auto rows, db::collect_rows(stmt, [](const db::Row& row) { return row.i32(0); }));
  if (rows.empty()) return AppError::database("Query returned no rows");
  return rows.front();
}

}  // namespace

uint64_t page_start(uint64_t total, uint32_t offset, uint32_t limit) {
  if (limit > 0 && total > 0 && offset >= total) return (total - 1) / limit * limit;
  return offset;
}

std::string search_needle(const std::string& search) {
  return tag_extraction::tag_key_of(tag_extraction::trim_tag_whitespace(search));
}

Result<TagTranslationStatusPage> status_page(const db::Connection& conn,
                                             const std::string& language, const std::string& search,
                                             const std::vector<std::string>& processing,
                                             uint32_t offset, uint32_t limit) {
  const std::string keys = json_array(processing);
  const std::string pattern = like_pattern(search_needle(search));
  TagTranslationStatusPage page;
  QN_TRY(auto total, conn.prepare(std::string(STATUS_ROWS) + " SELECT COUNT(*) FROM status_rows " +
                                  STATUS_FILTER));
  QN_CHECK(total.bind_all(language, keys, pattern));
  QN_TRY(page.total, count(total));
  QN_TRY(auto rows,
         conn.prepare(std::string(STATUS_ROWS) +
                      " SELECT tag_key, tag_en, translated_text, source, rank, previous_text FROM "
                      "status_rows " +
                      STATUS_FILTER +
                      " ORDER BY rank ASC, CASE WHEN rank = 2 THEN translated_at END DESC, "
                      "seen_at DESC, seen_rowid DESC, tag_key ASC LIMIT ?4 OFFSET ?5"));
  const auto first =
      static_cast<int64_t>(page_start(static_cast<uint64_t>(page.total), offset, limit));
  QN_CHECK(rows.bind_all(language, keys, pattern, static_cast<int64_t>(limit), first));
  QN_TRY(page.rows, db::collect_rows(rows, [](const db::Row& r) -> Result<TagTranslationStatusRow> {
           TagTranslationStatusRow row;
           QN_TRY(row.tag_key, r.text(0));
           QN_TRY(row.tag_en, r.text(1));
           QN_TRY(row.translated_text, r.opt_text(2));
           QN_TRY(row.source, r.opt_text(3));
           QN_TRY(int64_t rank, r.i64(4));
           row.status = rank == 0 ? "processing" : rank == 1 ? "pending" : "completed";
           QN_TRY(row.previous_text, r.opt_text(5));
           return row;
         }));
  return page;
}

Result<UntranslatedTagBacklog> untranslated_backlog(const db::Connection& conn,
                                                    const std::string& language,
                                                    const std::vector<std::string>& exclude,
                                                    uint32_t limit) {
  const std::string keys = json_array(exclude);
  UntranslatedTagBacklog backlog;
  QN_TRY(auto total,
         conn.prepare(std::string("SELECT COUNT(DISTINCT ct.tag_key) ") + BACKLOG_ROWS));
  QN_CHECK(total.bind_all(language, keys));
  QN_TRY(backlog.total, count(total));
  if (limit == 0 || backlog.total == 0) return backlog;
  QN_TRY(auto page, conn.prepare(std::string("SELECT ct.tag_key ") + BACKLOG_ROWS +
                                 " GROUP BY ct.tag_key ORDER BY MAX(pc.created_at) DESC, "
                                 "MAX(pc.rowid) DESC, ct.tag_key ASC LIMIT ?3"));
  QN_CHECK(page.bind_all(language, keys, static_cast<int64_t>(limit)));
  QN_TRY(backlog.tag_keys, db::collect_rows(page, [](const db::Row& r) { return r.text(0); }));
  return backlog;
}

}  // namespace qn::tag_translation_statements
