#include "repositories/tag_translation_repository.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

#include "codec/json_text.h"
#include "tag_extraction.h"
#include "utf8.h"

namespace qn {

namespace {

constexpr const char* TAG_TRANSLATION_COLUMNS =
    "tag_en, language, translated_text, source, created_at";

// A stored row outranks the incoming one: a live manual edit against any other source, a
// live cloud translation against the dictionary and the background model.
constexpr const char* KEEP_EXISTING =
    "(tag_translations.is_deleted = 0 AND ( (tag_translations.source = 'manual' AND "
    "excluded.source <> 'manual') OR (tag_translations.source = 'cloud' AND excluded.source IN "
    "('local_llm', 'dictionary'))))";

Result<TagTranslation> map_translation(const db::Row& row) {
  TagTranslation t;
  QN_TRY(t.tag_en, row.text(0));
  QN_TRY(t.language, row.text(1));
  QN_TRY(t.translated_text, row.text(2));
  QN_TRY(t.source, row.text(3));
  QN_TRY(t.created_at, row.text(4));
  return t;
}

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

// ---- The tags on live chunks ----

// A chunk's created_at as the database holds it, ordered as the database's MAX orders
// values: numbers below texts, numbers by value, texts by their bytes.
struct Stamp {
  int type = SQLITE_NULL;  // SQLITE_NULL, SQLITE_INTEGER, SQLITE_FLOAT or SQLITE_TEXT
  int64_t integer = 0;
  double real = 0;
  std::string text;

  static Stamp read(sqlite3_stmt* stmt, int col) {
    Stamp s;
    s.type = sqlite3_column_type(stmt, col);
    if (s.type == SQLITE_INTEGER) {
      s.integer = sqlite3_column_int64(stmt, col);
    } else if (s.type == SQLITE_FLOAT) {
      s.real = sqlite3_column_double(stmt, col);
    } else if (s.type != SQLITE_NULL) {
      s.type = SQLITE_TEXT;
      s.text.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                    static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
    }
    return s;
  }
  bool is_number() const { return type == SQLITE_INTEGER || type == SQLITE_FLOAT; }
  long double number() const {
    return type == SQLITE_INTEGER ? static_cast<long double>(integer) : real;
  }
  // Whether this value wins over `o` in a MAX (NULL never does).
  bool greater_than(const Stamp& o) const {
    if (type == SQLITE_NULL) return false;
    if (o.type == SQLITE_NULL) return true;
    if (is_number() != o.is_number()) return !is_number();
    if (type == SQLITE_INTEGER && o.type == SQLITE_INTEGER) return integer > o.integer;
    if (is_number()) return number() > o.number();
    return text > o.text;
  }
  void write_json(std::string& out) const {
    if (type == SQLITE_NULL)
      out += "null";
    else if (type == SQLITE_INTEGER)
      out += std::to_string(integer);
    else if (type == SQLITE_FLOAT)
      codec::write_double(out, real);
    else
      codec::write_string(out, text);
  }
};

// One tag key on at least one live chunk: its smallest casing in byte order, the newest
// created_at of those chunks and the highest of their row ids.
struct LiveTag {
  std::string tag_key;
  std::string tag_en;
  Stamp seen_at;
  int64_t seen_rowid = 0;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

std::string_view column_view(sqlite3_stmt* stmt, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col))};
}

// The per-tag aggregate of the status list and the backlog, the rows of "SELECT
// ct.tag_key, MIN(ct.tag_en), MAX(pc.created_at), MAX(pc.rowid) FROM chunk_tags ct JOIN
// prompt_chunks pc ON pc.id = ct.chunk_id WHERE pc.is_deleted = 0 GROUP BY ct.tag_key".
// The database would sort every tag row to group them; two plain scans and a hash join are
// several times faster and give the same rows.
Result<std::vector<LiveTag>> live_tags(const db::Connection& conn) {
  struct Chunk {
    Stamp created_at;
    int64_t rowid;
  };
  std::unordered_map<std::string, Chunk, TextHash, std::equal_to<>> chunks;
  {
    QN_TRY(auto stmt, conn.prepare("SELECT id, created_at, rowid FROM prompt_chunks "
                                   "WHERE is_deleted = 0 AND id IS NOT NULL"));
    for (;;) {
      QN_TRY(bool more, stmt.step());
      if (!more) break;
      sqlite3_stmt* s = stmt.raw();
      chunks.emplace(std::string(column_view(s, 0)),
                     Chunk{Stamp::read(s, 1), sqlite3_column_int64(s, 2)});
    }
  }
  std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> index;
  std::vector<LiveTag> tags;
  QN_TRY(auto stmt, conn.prepare("SELECT chunk_id, tag_key, tag_en FROM chunk_tags"));
  for (;;) {
    QN_TRY(bool more, stmt.step());
    if (!more) break;
    sqlite3_stmt* s = stmt.raw();
    auto chunk = chunks.find(column_view(s, 0));
    if (chunk == chunks.end()) continue;
    std::string_view key = column_view(s, 1);
    std::string_view casing = column_view(s, 2);
    auto at = index.find(key);
    if (at == index.end()) {
      index.emplace(std::string(key), tags.size());
      tags.push_back(
          {std::string(key), std::string(casing), chunk->second.created_at, chunk->second.rowid});
      continue;
    }
    LiveTag& tag = tags[at->second];
    if (casing < tag.tag_en) tag.tag_en.assign(casing);
    if (chunk->second.created_at.greater_than(tag.seen_at)) tag.seen_at = chunk->second.created_at;
    tag.seen_rowid = std::max(tag.seen_rowid, chunk->second.rowid);
  }
  return tags;
}

// The live tags as a JSON array of [tag_key, tag_en, seen_at, seen_rowid], read back by
// the queries below as their "tags" table.
Result<std::string> live_tags_json(const db::Connection& conn) {
  QN_TRY(auto tags, live_tags(conn));
  std::string out = "[";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ',';
    out += '[';
    codec::write_string(out, tags[i].tag_key);
    out += ',';
    codec::write_string(out, tags[i].tag_en);
    out += ',';
    tags[i].seen_at.write_json(out);
    out += ',';
    out += std::to_string(tags[i].seen_rowid);
    out += ']';
  }
  out += ']';
  return out;
}

constexpr const char* LIVE_TAGS_CTE =
    "tags AS ( SELECT value ->> 0 AS tag_key, value ->> 1 AS tag_en, value ->> 2 AS seen_at, "
    "value ->> 3 AS seen_rowid FROM json_each(?6) ) ";

// ---- Status list ----

// ?1 language, ?2 the processing keys as JSON, ?6 the live tags as JSON.
constexpr const char* STATUS_ROWS =
    "status_rows AS ( SELECT t.tag_key, t.tag_en, t.seen_at, t.seen_rowid, CASE WHEN "
    "TRIM(COALESCE(tt.translated_text, '')) <> '' THEN tt.translated_text END AS "
    "translated_text, CASE WHEN TRIM(COALESCE(tt.translated_text, '')) <> '' THEN tt.source END "
    "AS source, COALESCE(tt.updated_at, tt.created_at) AS translated_at, CASE WHEN tt.source = "
    "'manual' THEN tt.previous_text END AS previous_text, CASE WHEN t.tag_key IN (SELECT value "
    "FROM json_each(?2)) THEN 0 WHEN TRIM(COALESCE(tt.translated_text, '')) = '' THEN 1 ELSE 2 "
    "END AS rank FROM tags t LEFT JOIN tag_translations tt ON tt.tag_en = t.tag_key AND "
    "tt.language = ?1 AND tt.is_deleted = 0 ) ";

// ?3 the search pattern; the escape character is one backslash.
constexpr const char* STATUS_FILTER =
    "WHERE ?3 = '' OR tag_key LIKE ?3 ESCAPE '\\' OR LOWER(COALESCE(translated_text, '')) LIKE "
    "?3 ESCAPE '\\'";

// Trimmed, lower-cased, with \ % _ taken literally, as a contains-pattern; empty lists all.
std::string search_pattern(const std::string& search) {
  std::string needle = tag_extraction::tag_key_of(tag_extraction::trim_tag_whitespace(search));
  if (needle.empty()) return {};
  std::string pattern = "%";
  for (char c : needle) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

const char* status_of(int64_t rank) {
  if (rank == 0) return "processing";
  if (rank == 1) return "pending";
  return "completed";
}

// ---- Script checks ----

bool is_hangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}
bool is_kana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}
bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}

// Blank, or holding a character of a script the language does not use. The language code
// is compared exactly.
bool is_invalid_translation(const std::string& language, std::string_view text) {
  if (tag_extraction::trim_tag_whitespace(text).empty()) return true;
  bool ko = language == "ko", ja = language == "ja";
  bool zh = language == "zh-CN" || language == "zh-TW";
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = utf8::next(text, i);
    bool foreign = ko   ? is_kana(c) || is_cjk_ideograph(c)
                   : ja ? is_hangul(c)
                   : zh ? is_hangul(c) || is_kana(c)
                        : is_hangul(c) || is_kana(c) || is_cjk_ideograph(c);
    if (foreign) return true;
  }
  return false;
}

}  // namespace

Result<TagTranslation> TagTranslationRepository::save(const db::Connection& conn,
                                                      const NewTagTranslation& t) {
  // Every right-hand side reads the row as it was; a kept row is not written at all, so
  // none of its stamps move and it does not become dirty for sync.
  QN_TRY(auto upsert,
         conn.prepare(
             std::string("INSERT INTO tag_translations (tag_en, language, translated_text, "
                         "source, updated_at, local_updated_at) VALUES (?1, ?2, ?3, ?4, "
                         "CURRENT_TIMESTAMP, CURRENT_TIMESTAMP) ON CONFLICT(tag_en, language) "
                         "DO UPDATE SET translated_text = excluded.translated_text, source = "
                         "excluded.source, updated_at = CURRENT_TIMESTAMP, local_updated_at = "
                         "CURRENT_TIMESTAMP, is_deleted = 0, "
                         "previous_text = CASE WHEN tag_translations.is_deleted = 1 THEN NULL "
                         "WHEN excluded.source = 'manual' AND tag_translations.source <> "
                         "'manual' THEN tag_translations.translated_text WHEN excluded.source "
                         "= 'manual' THEN tag_translations.previous_text ELSE NULL END, "
                         "previous_source = CASE WHEN tag_translations.is_deleted = 1 THEN "
                         "NULL WHEN excluded.source = 'manual' AND tag_translations.source <> "
                         "'manual' THEN tag_translations.source WHEN excluded.source = "
                         "'manual' THEN tag_translations.previous_source ELSE NULL END "
                         "WHERE NOT ") +
             KEEP_EXISTING));
  QN_CHECK(upsert.bind_all(t.tag_en, t.language, t.translated_text, t.source));
  QN_CHECK(upsert.exec());
  QN_TRY(auto read, conn.prepare(std::string("SELECT ") + TAG_TRANSLATION_COLUMNS +
                                 " FROM tag_translations WHERE tag_en = ?1 AND language = ?2"));
  QN_CHECK(read.bind_all(t.tag_en, t.language));
  QN_TRY(auto rows, db::collect_rows(read, map_translation));
  if (rows.empty()) return AppError::database("Query returned no rows");
  return std::move(rows.front());
}

Result<std::vector<TagTranslation>> TagTranslationRepository::get_cached(
    const db::Connection& conn, const std::vector<std::string>& tags, const std::string& language) {
  if (tags.empty()) return std::vector<TagTranslation>();
  std::string sql = std::string("SELECT ") + TAG_TRANSLATION_COLUMNS +
                    " FROM tag_translations WHERE is_deleted = 0 AND language = ? AND tag_en IN (";
  for (size_t i = 0; i < tags.size(); ++i) sql += i ? ", ?" : "?";
  sql += ")";
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(stmt.bind(1, language));
  for (size_t i = 0; i < tags.size(); ++i) {
    QN_CHECK(stmt.bind(static_cast<int>(i) + 2, tags[i]));
  }
  return db::collect_rows(stmt, map_translation);
}

Result<UntranslatedTagBacklog> TagTranslationRepository::get_untranslated_backlog(
    const db::Connection& conn, const std::string& language,
    const std::vector<std::string>& exclude, uint32_t limit) {
  QN_TRY(std::string tags, live_tags_json(conn));
  // ?1 language, ?2 the excluded keys as JSON, ?3 limit, ?6 the live tags as JSON.
  std::string untranslated =
      std::string("WITH ") + LIVE_TAGS_CTE +
      ", backlog AS ( SELECT tag_key, seen_at, seen_rowid FROM tags t WHERE NOT EXISTS (SELECT "
      "1 FROM tag_translations tt WHERE tt.tag_en = t.tag_key AND tt.language = ?1 AND "
      "tt.is_deleted = 0 AND TRIM(tt.translated_text) <> '') AND t.tag_key NOT IN (SELECT "
      "value FROM json_each(?2)) ) ";
  std::string excluded = json_array(exclude);

  UntranslatedTagBacklog backlog;
  QN_TRY(auto count, conn.prepare(untranslated + "SELECT COUNT(*) FROM backlog"));
  QN_CHECK(count.bind_all(language, excluded));
  QN_CHECK(count.bind(6, tags));
  QN_TRY(auto totals, db::collect_rows(count, [](const db::Row& r) { return r.i32(0); }));
  backlog.total = totals.empty() ? 0 : totals.front();
  if (limit == 0 || backlog.total == 0) return backlog;

  QN_TRY(auto page, conn.prepare(untranslated +
                                 "SELECT tag_key FROM backlog ORDER BY seen_at DESC, seen_rowid "
                                 "DESC, tag_key ASC LIMIT ?3"));
  QN_CHECK(page.bind_all(language, excluded, limit));
  QN_CHECK(page.bind(6, tags));
  QN_TRY(backlog.tag_keys, db::collect_rows(page, [](const db::Row& r) { return r.text(0); }));
  return backlog;
}

Result<TagTranslationStatusPage> TagTranslationRepository::list_status(
    const db::Connection& conn, const std::string& language, const std::string& search,
    const std::vector<std::string>& processing, uint32_t offset, uint32_t limit) {
  QN_TRY(std::string tags, live_tags_json(conn));
  std::string pattern = search_pattern(search);
  std::string processing_json = json_array(processing);
  std::string head = std::string("WITH ") + LIVE_TAGS_CTE + ", " + STATUS_ROWS;

  TagTranslationStatusPage page;
  QN_TRY(auto count, conn.prepare(head + "SELECT COUNT(*) FROM status_rows " + STATUS_FILTER));
  QN_CHECK(count.bind_all(language, processing_json, pattern));
  QN_CHECK(count.bind(6, tags));
  QN_TRY(auto totals, db::collect_rows(count, [](const db::Row& r) { return r.i32(0); }));
  page.total = totals.empty() ? 0 : totals.front();

  // A page past the end (the list shrank under the reader) answers the last page, so the
  // rows shown and the range "from–to of total" never disagree.
  uint64_t total = static_cast<uint64_t>(std::max(page.total, 0));
  if (limit > 0 && total > 0 && offset >= total)
    offset = static_cast<uint32_t>((total - 1) / limit * limit);

  QN_TRY(auto rows, conn.prepare(head +
                                 "SELECT tag_key, tag_en, translated_text, source, rank, "
                                 "previous_text FROM status_rows " +
                                 STATUS_FILTER +
                                 " ORDER BY rank ASC, CASE WHEN rank = 2 THEN translated_at END "
                                 "DESC, seen_at DESC, seen_rowid DESC, tag_key ASC LIMIT ?4 "
                                 "OFFSET ?5"));
  QN_CHECK(rows.bind_all(language, processing_json, pattern, limit, offset));
  QN_CHECK(rows.bind(6, tags));
  QN_TRY(page.rows, db::collect_rows(rows, [](const db::Row& r) -> Result<TagTranslationStatusRow> {
           TagTranslationStatusRow row;
           QN_TRY(row.tag_key, r.text(0));
           QN_TRY(row.tag_en, r.text(1));
           QN_TRY(row.translated_text, r.opt_text(2));
           QN_TRY(row.source, r.opt_text(3));
           QN_TRY(int64_t rank, r.i64(4));
           row.status = status_of(rank);
           QN_TRY(row.previous_text, r.opt_text(5));
           return row;
         }));
  return page;
}

Result<uint32_t> TagTranslationRepository::purge_invalid(const db::Connection& conn,
                                                         const std::string& language) {
  // The read and the tombstones share one write transaction: a manual edit that arrives
  // (from sync, say) after the read could otherwise be tombstoned as if it were the
  // invalid row that was read.
  QN_TRY(auto tx, db::Transaction::begin(conn));
  QN_TRY(auto read, conn.prepare("SELECT tag_en, translated_text FROM tag_translations WHERE "
                                 "language = ?1 AND source <> 'manual' AND is_deleted = 0"));
  QN_CHECK(read.bind(1, language));
  QN_TRY(auto rows, db::collect_rows(
                        read, [](const db::Row& r) -> Result<std::pair<std::string, std::string>> {
                          QN_TRY(auto tag, r.text(0));
                          QN_TRY(auto text, r.text(1));
                          return std::pair{std::move(tag), std::move(text)};
                        }));
  uint32_t purged = 0;
  for (const auto& [tag, text] : rows) {
    if (!is_invalid_translation(language, text)) continue;
    QN_CHECK(delete_one(conn, tag, language));
    if (purged < UINT32_MAX) ++purged;
  }
  QN_CHECK(tx.commit());
  return purged;
}

Result<bool> TagTranslationRepository::revert_manual(const db::Connection& conn,
                                                     const std::string& tag_en,
                                                     const std::string& language) {
  QN_TRY(auto stmt,
         conn.prepare("UPDATE tag_translations SET previous_text = translated_text, "
                      "previous_source = 'manual', translated_text = previous_text, source = "
                      "previous_source, updated_at = CURRENT_TIMESTAMP, local_updated_at = "
                      "CURRENT_TIMESTAMP WHERE tag_en = ?1 AND language = ?2 AND source = "
                      "'manual' AND is_deleted = 0 AND previous_text IS NOT NULL AND "
                      "previous_source IS NOT NULL"));
  QN_CHECK(stmt.bind_all(tag_en, language));
  QN_CHECK(stmt.exec());
  return conn.changes() > 0;
}

Status TagTranslationRepository::delete_one(const db::Connection& conn, const std::string& tag_en,
                                            const std::string& language) {
  QN_TRY(auto stmt,
         conn.prepare("UPDATE tag_translations SET is_deleted = 1, previous_text = NULL, "
                      "previous_source = NULL, updated_at = CURRENT_TIMESTAMP, local_updated_at "
                      "= CURRENT_TIMESTAMP WHERE tag_en = ?1 AND language = ?2 AND is_deleted = "
                      "0"));
  QN_CHECK(stmt.bind_all(tag_en, language));
  return stmt.exec();
}

Status TagTranslationRepository::delete_all(const db::Connection& conn) {
  return conn.exec("DELETE FROM tag_translations");
}

Result<std::vector<TagTranslationBundleRow>> TagTranslationRepository::list_dirty_since(
    const db::Connection& conn, const std::string& since) {
  QN_TRY(auto stmt,
         conn.prepare("SELECT tag_en, language, translated_text, source, created_at, updated_at, "
                      "previous_text, previous_source, local_updated_at, is_deleted FROM "
                      "tag_translations WHERE local_updated_at > ?1 ORDER BY local_updated_at "
                      "ASC, tag_en ASC, language ASC"));
  QN_CHECK(stmt.bind(1, since));
  return db::collect_rows(stmt, [](const db::Row& r) -> Result<TagTranslationBundleRow> {
    TagTranslationBundleRow row;
    QN_TRY(row.tag_en, r.text(0));
    QN_TRY(row.language, r.text(1));
    QN_TRY(row.translated_text, r.text(2));
    QN_TRY(row.source, r.text(3));
    QN_TRY(row.created_at, r.text(4));
    QN_TRY(row.updated_at, r.opt_text(5));
    QN_TRY(row.previous_text, r.opt_text(6));
    QN_TRY(row.previous_source, r.opt_text(7));
    QN_TRY(row.local_updated_at, r.text(8));
    QN_TRY(row.is_deleted, r.flag(9));
    return row;
  });
}

}  // namespace qn
