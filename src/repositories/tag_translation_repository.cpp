/*
 * Keeps tag translations in SQLite, one row per tag and language, and decides which of two
 * competing texts survives. Local saves and synced rows each go through an upsert whose WHERE
 * clause makes that choice inside the database, so a losing row leaves the stored one untouched.
 * Single deletions are tombstones, which the dirty listing hands on to sync like edits. A manual
 * edit remembers the text it replaced; revert_manual swaps the two, and the merge rules recognise
 * that swap.
 */
#include "repositories/tag_translation_repository.h"

#include <algorithm>
#include <climits>

#include "base/utf8.h"
#include "db/statements.h"
#include "tags/tag_extraction.h"

namespace qn {

namespace {

// map_translation reads these by position, so the order here and its indices must change together.
constexpr const char* TAG_TRANSLATION_COLUMNS =
    "tag_en, language, translated_text, source, created_at";

// With the language, a full batch uses 257 parameters.
constexpr size_t CACHED_LOOKUP_BATCH = 256;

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
  // Any code other than these four, a plain "zh" included, falls to the last case below and
  // rejects all three scripts.
  bool ko = language == "ko";
  bool ja = language == "ja";
  bool zh = language == "zh-CN" || language == "zh-TW";
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = utf8::next(text, i);
    // Japanese text may hold ideographs, so only Hangul is foreign to it. U+4E00 therefore passes
    // for "ja" and "zh-TW" but fails for "ko" and "en".
    bool foreign = ko   ? is_kana(c) || is_cjk_ideograph(c)
                   : ja ? is_hangul(c)
                   : zh ? is_hangul(c) || is_kana(c)
                        : is_hangul(c) || is_kana(c) || is_cjk_ideograph(c);
    if (foreign) return true;
  }
  return false;
}

}  // namespace

// The previous text is checked only when the translation itself has no problem, so the error
// reports the first problem found.
Status TagTranslationRepository::check_bounds(std::string_view tag_en,
                                              std::string_view translated_text,
                                              const std::optional<std::string>& previous_text) {
  auto problem = tag_extraction::translation_problem(tag_en, translated_text);
  if (!problem && previous_text)
    problem = tag_extraction::translation_problem(tag_en, *previous_text);
  if (problem) return AppError::invalid_input(std::move(*problem));
  return {};
}

// The previous pair holds the last non-manual text under a manual edit. If a dictionary row "A" is
// saved over with manual "B", "A" and 'dictionary' move into the pair; a further manual "C" leaves
// them there, so a revert still returns to "A". A non-manual save that gets through clears the
// pair, and so does a save over a tombstone, which also brings the row back to life.
Result<TagTranslation> TagTranslationRepository::save(const db::Connection& conn,
                                                      const NewTagTranslation& t) {
  QN_CHECK(check_bounds(t.tag_en, t.translated_text));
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
  // No is_deleted filter is needed: the row was either just written live or kept because it was
  // live. When it was kept, the caller gets the stored translation, not the one it passed in.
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
  // The keys go through one statement a batch at a time: a statement with a parameter for each
  // key of a 30k-tag reload built a program larger than the lookups it ran, and failed outright
  // past SQLite's limit on parameters. Sorted and unique, the batches answer in the order and
  // with the rows that a single IN list over every key gave.
  std::vector<std::string_view> keys(tags.begin(), tags.end());
  // std::unique drops only neighbouring duplicates, so the sort must come first. A key left in
  // twice could fall into two batches and return its row twice.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  const size_t batch = std::min(keys.size(), CACHED_LOOKUP_BATCH);
  std::string sql = std::string("SELECT ") + TAG_TRANSLATION_COLUMNS +
                    " FROM tag_translations WHERE is_deleted = 0 AND language = ?1 AND tag_en IN (";
  // Parameter 1 is the language, so keys start at 2: a batch of three gives "?2, ?3, ?4".
  for (size_t i = 0; i < batch; ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 2);
  sql += ")";
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(stmt.bind(1, language));
  // At most one row a key: one block up front, not a doubling series of fresh blocks to fault in.
  std::vector<TagTranslation> found;
  found.reserve(keys.size());
  for (size_t from = 0; from < keys.size(); from += batch) {
    for (size_t i = 0; i < batch; ++i) {
      // With 600 unique keys the third batch starts at 512; its first 88 parameters take keys and
      // the other 168 take NULL, which also overwrites what the batch before had bound there.
      const int idx = static_cast<int>(i) + 2;
      // A NULL matches no row: the last batch's spare parameters.
      QN_CHECK(from + i < keys.size() ? stmt.bind(idx, keys[from + i]) : stmt.bind_null(idx));
    }
    for (;;) {
      QN_TRY(bool has, stmt.step());
      if (!has) break;
      QN_TRY(auto row, map_translation(stmt.row()));
      found.push_back(std::move(row));
    }
    // The language is bound once, before the loop, so this reset has to leave bindings in place.
    stmt.reset();
  }
  return found;
}

// Manual rows are left out by the query, so a user's own text is never judged by its script.
Result<uint32_t> TagTranslationRepository::purge_invalid(const db::Connection& conn,
                                                         const std::string& language) {
  // The read and the tombstones share one write transaction: a manual edit that arrives
  // (from sync, say) after the read could otherwise be tombstoned as if it were the
  // invalid row that was read.
  QN_TRY(auto tx, db::Transaction::begin(conn));
  QN_TRY(auto read, conn.prepare("SELECT tag_en, translated_text FROM tag_translations WHERE "
                                 "language = ?1 AND source <> 'manual' AND is_deleted = 0"));
  QN_CHECK(read.bind(1, language));
  // The rows are collected in full before the first tombstone, so the query is not stepping
  // through the table while delete_one changes it.
  QN_TRY(auto rows, db::collect_rows(
                        read, [](const db::Row& r) -> Result<std::pair<std::string, std::string>> {
                          QN_TRY(auto tag, r.text(0));
                          QN_TRY(auto text, r.text(1));
                          return std::pair{std::move(tag), std::move(text)};
                        }));
  uint32_t purged = 0;
  for (const auto& [tag, text] : rows) {
    if (!is_invalid_translation(language, text)) continue;
    // This uses the same connection and so runs inside the transaction. A failure returns before
    // the commit is reached.
    QN_CHECK(delete_one(conn, tag, language));
    if (purged < UINT32_MAX) ++purged;
  }
  QN_CHECK(tx.commit());
  return purged;
}

// SQLite evaluates every right-hand side against the old row, so the two texts swap without a
// temporary. Manual "B" over dictionary "A" becomes dictionary "A" with "B" and 'manual' as the
// previous pair. A second call then finds no manual row and returns false.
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
  // The count belongs to the latest write on the connection, so read it before running another.
  return conn.changes() > 0;
}

// A missing or already deleted row still gives success. The is_deleted condition keeps an old
// tombstone's stamps from moving, which would make it dirty again and let it win merges as a newer
// deletion.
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

// Unlike delete_one, this removes the rows themselves, tombstones included, so list_dirty_since
// has nothing to report for them.
Status TagTranslationRepository::delete_all(const db::Connection& conn) {
  return conn.exec("DELETE FROM tag_translations");
}

// Tombstones are listed too, since sync has to carry deletions. The comparison is strict: a row
// stamped exactly at since is left out. Tag and language break ties between equal stamps, which
// keeps the order repeatable.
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
    // This column and the previous pair may be NULL, unlike the other text columns here.
    QN_TRY(row.updated_at, r.opt_text(5));
    QN_TRY(row.previous_text, r.opt_text(6));
    QN_TRY(row.previous_source, r.opt_text(7));
    QN_TRY(row.local_updated_at, r.text(8));
    QN_TRY(row.is_deleted, r.flag(9));
    return row;
  });
}

namespace {

// A source's rank in a merge: a manual edit over a cloud translation over every other source.
#define QN_SOURCE_RANK(side) "(CASE " side " WHEN 'manual' THEN 3 WHEN 'cloud' THEN 2 ELSE 1 END)"
// In an upsert, excluded names the row that was offered and the table name the row already stored.
#define QN_INCOMING_RANK QN_SOURCE_RANK("excluded.source")
#define QN_STORED_RANK QN_SOURCE_RANK("tag_translations.source")

// bind_synced supplies values in this order. created_at is written on insert only; the conflict
// clause leaves the stored one alone.
constexpr const char* MERGE_SYNCED_COLUMNS =
    "INSERT INTO tag_translations (tag_en, language, translated_text, source, created_at, "
    "updated_at, previous_text, previous_source, local_updated_at, is_deleted) ";
// If either side is a tombstone, the newer stamp wins whatever the source. Between live rows the
// higher rank wins even with an older stamp, and equal ranks go to the newer. Reverts are the
// exception in both directions: a newer revert of the same manual text beats that manual row, and
// is not undone when the older edit arrives again. COALESCE matters because previous_source is
// often NULL: without it the NOT would yield NULL and block an ordinary upgrade. Equal stamps
// never replace a row of equal rank.
constexpr const char* MERGE_SYNCED_CONFLICT =
    " ON CONFLICT(tag_en, language) DO UPDATE SET "
    "translated_text = excluded.translated_text, source = excluded.source, updated_at = "
    "excluded.updated_at, previous_text = excluded.previous_text, previous_source = "
    "excluded.previous_source, local_updated_at = excluded.local_updated_at, is_deleted = "
    "excluded.is_deleted WHERE "
    "(((excluded.is_deleted <> 0 OR tag_translations.is_deleted <> 0) AND "
    "excluded.local_updated_at > tag_translations.local_updated_at) OR (excluded.is_deleted = 0 "
    "AND tag_translations.is_deleted = 0 AND ( (" QN_INCOMING_RANK " > " QN_STORED_RANK
    " AND NOT COALESCE(tag_translations.previous_source = 'manual' AND "
    "tag_translations.previous_text = excluded.translated_text AND "
    "tag_translations.local_updated_at > excluded.local_updated_at, 0)) OR (" QN_INCOMING_RANK
    " = " QN_STORED_RANK
    " AND excluded.local_updated_at > tag_translations.local_updated_at) OR "
    "(tag_translations.source = 'manual' AND excluded.source <> 'manual' AND "
    "excluded.previous_source = 'manual' AND excluded.previous_text = "
    "tag_translations.translated_text AND excluded.local_updated_at > "
    "tag_translations.local_updated_at))))";

#undef QN_STORED_RANK
#undef QN_INCOMING_RANK
#undef QN_SOURCE_RANK

}  // namespace

// The rows text is spliced in as SQL, so it must be a VALUES list or a SELECT giving the ten
// columns in order. A SELECT needs a WHERE clause, or SQLite may take the following ON for a join
// condition.
std::string TagTranslationRepository::merge_synced_sql(std::string_view rows) {
  return MERGE_SYNCED_COLUMNS + std::string(rows) + MERGE_SYNCED_CONFLICT;
}

Status TagTranslationRepository::bind_synced(db::Statement& stmt,
                                             const TagTranslationBundleRow& row) {
  return stmt.bind_all(row.tag_en, row.language, row.translated_text, row.source, row.created_at,
                       row.updated_at, row.previous_text, row.previous_source, row.local_updated_at,
                       row.is_deleted);
}

// Suppose manual "B" is stored at 10:00 and dictionary "A" arrives stamped 10:05 with "B" and
// 'manual' as its previous pair. It ranks 1 against 3, yet the revert rule accepts it. When the
// stored row wins, the WHERE withholds the update and no row changes. The previous text is checked
// as well, because revert_manual can later make it the live translation.
Result<uint32_t> TagTranslationRepository::upsert_from_sync(const db::Connection& conn,
                                                            const TagTranslationBundleRow& row) {
  QN_CHECK(check_bounds(row.tag_en, row.translated_text, row.previous_text));
  QN_TRY(auto stmt, conn.prepare(merge_synced_sql(db::values_placeholders(SYNCED_COLUMNS))));
  QN_CHECK(bind_synced(stmt, row));
  QN_CHECK(stmt.exec());
  return db::changed_rows(conn);
}

}  // namespace qn
