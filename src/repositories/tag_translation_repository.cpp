#include "repositories/tag_translation_repository.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>

#include "repositories/live_tags.h"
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

// ---- The tags on live chunks and their translations ----
//
// The status list and the backlog are defined by one grouping of every tag row joined to
// its chunk (list_live_tags) and a join with the language's live translations. The join,
// the filter and the order run here in memory, with the database's own semantics for every
// comparison: TRIM of spaces only, ASCII-only case folding of LIKE and LOWER, ORDER BY over
// mixed types.

template <typename V>
using TextMap = std::unordered_map<std::string, V>;
using TextSet = std::unordered_set<std::string_view>;

// A live translation as the status list and the backlog read it.
struct LiveTranslation {
  std::string text;
  std::string source;
  StoredTime changed_at;  // updated_at, else created_at
  std::optional<std::string> previous_text;
  // A text is a translation when something but spaces is left (the database's TRIM).
  bool translated() const { return text.find_first_not_of(' ') != std::string::npos; }
};

Result<TextMap<LiveTranslation>> live_translations(const db::Connection& conn,
                                                   const std::string& language) {
  QN_TRY(auto stmt, conn.prepare("SELECT tag_en, translated_text, source, COALESCE(updated_at, "
                                 "created_at), previous_text FROM tag_translations WHERE "
                                 "language = ?1 AND is_deleted = 0"));
  QN_CHECK(stmt.bind(1, language));
  TextMap<LiveTranslation> out;
  for (;;) {
    QN_TRY(bool more, stmt.step());
    if (!more) break;
    db::Row row = stmt.row();
    QN_TRY(auto tag, row.text(0));
    LiveTranslation t;
    QN_TRY(t.text, row.text(1));
    QN_TRY(t.source, row.text(2));
    t.changed_at = StoredTime::read(stmt.raw(), 3);
    QN_TRY(t.previous_text, row.opt_text(4));
    out.emplace(std::move(tag), std::move(t));
  }
  return out;
}

// LIKE '%needle%' with the database's case folding, which covers ASCII letters only.
bool contains_folded(std::string_view haystack, std::string_view needle) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  auto hit = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                         [&](char a, char b) { return fold(a) == fold(b); });
  return hit != haystack.end() || needle.empty();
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
  QN_TRY(auto tags, list_live_tags(conn));
  return get_untranslated_backlog(conn, tags, language, exclude, limit);
}

Result<UntranslatedTagBacklog> TagTranslationRepository::get_untranslated_backlog(
    const db::Connection& conn, const std::vector<LiveTag>& tags, const std::string& language,
    const std::vector<std::string>& exclude, uint32_t limit) {
  QN_TRY(auto translations, live_translations(conn, language));
  TextSet excluded(exclude.begin(), exclude.end());
  UntranslatedTagBacklog backlog;
  for (const auto& tag : tags) {
    auto t = translations.find(tag.tag_key);
    if ((t != translations.end() && t->second.translated()) || excluded.count(tag.tag_key)) {
      continue;
    }
    ++backlog.total;
    if (backlog.tag_keys.size() < limit) backlog.tag_keys.push_back(tag.tag_key);
  }
  return backlog;
}

Result<TagTranslationStatusPage> TagTranslationRepository::list_status(
    const db::Connection& conn, const std::string& language, const std::string& search,
    const std::vector<std::string>& processing, uint32_t offset, uint32_t limit) {
  QN_TRY(auto tags, list_live_tags(conn));
  return list_status(conn, tags, language, search, processing, offset, limit);
}

Result<TagTranslationStatusPage> TagTranslationRepository::list_status(
    const db::Connection& conn, const std::vector<LiveTag>& tags, const std::string& language,
    const std::string& search, const std::vector<std::string>& processing, uint32_t offset,
    uint32_t limit) {
  QN_TRY(auto translations, live_translations(conn, language));
  TextSet busy(processing.begin(), processing.end());
  std::string needle = tag_extraction::tag_key_of(tag_extraction::trim_tag_whitespace(search));

  struct Listed {
    TagTranslationStatusRow row;
    const StoredTime* changed_at;
  };
  // Processing, pending and completed rows, each in the newest-first order of the tags.
  std::vector<Listed> ranks[3];
  for (const auto& tag : tags) {
    auto found = translations.find(tag.tag_key);
    const LiveTranslation* t = found == translations.end() ? nullptr : &found->second;
    bool translated = t && t->translated();
    if (!needle.empty() && !contains_folded(tag.tag_key, needle) &&
        !(translated && contains_folded(t->text, needle))) {
      continue;
    }
    Listed item{{tag.tag_key, tag.tag_en, std::nullopt, std::nullopt, "", std::nullopt},
                t ? &t->changed_at : nullptr};
    if (translated) {
      item.row.translated_text = t->text;
      item.row.source = t->source;
    }
    if (t && t->source == "manual") item.row.previous_text = t->previous_text;
    int rank = busy.count(tag.tag_key) ? 0 : translated ? 2 : 1;
    item.row.status = rank == 0 ? "processing" : rank == 1 ? "pending" : "completed";
    ranks[rank].push_back(std::move(item));
  }
  // Completed rows by the last change of their translation, newest first.
  std::stable_sort(ranks[2].begin(), ranks[2].end(), [](const Listed& a, const Listed& b) {
    return a.changed_at->compare(*b.changed_at) > 0;
  });

  TagTranslationStatusPage page;
  size_t total = ranks[0].size() + ranks[1].size() + ranks[2].size();
  page.total = static_cast<int32_t>(std::min<size_t>(total, INT32_MAX));
  // A page past the end (the list shrank under the reader) answers the last page, so the
  // rows shown and the range "from–to of total" never disagree.
  uint64_t first = offset;
  if (limit > 0 && total > 0 && first >= total) first = (total - 1) / limit * limit;
  uint64_t end = std::min<uint64_t>(total, first + limit);
  for (uint64_t i = first; i < end; ++i) {
    uint64_t at = i;
    for (auto& rank : ranks) {
      if (at < rank.size()) {
        page.rows.push_back(std::move(rank[at].row));
        break;
      }
      at -= rank.size();
    }
  }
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
