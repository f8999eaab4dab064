// A generated library of tagged chunks with translations, and the plain queries whose rows
// the translation store's status list and backlog must equal. Shared by the store's tests
// (a small library) and its benchmark (a large one); header-only so the benchmark needs no
// test framework.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "models/tag_translation.h"

namespace qn::test {

struct TagLibrary {
  int images = 20;
  int chunks_per_image = 17;
  int tags_per_chunk = 7;
  int vocabulary = 60;
  uint32_t seed = 1;
};

// The vocabulary's tag keys; a few hold the search's special characters % _ and \.
inline std::string library_tag_key(int i) {
  if (i % 10 == 3) return "tag_" + std::to_string(i);
  if (i % 10 == 7) return "tag " + std::to_string(i) + "%";
  if (i % 20 == 11) return "tag\\" + std::to_string(i);
  return "tag " + std::to_string(i);
}

// Writes images, chunks and their tag rows straight into the tables, in one transaction:
// two images share each creation second, so the row-id tie-break matters; every 20th chunk
// is soft-deleted; frequent tags are much more common than rare ones; casings vary. Then
// translations into "ko" for about 60% of the keys and "ja" for about 30%: blank, tab-only
// and tombstoned rows among them, every source, manual rows with backups, and change times
// that often tie.
inline Status fill_tag_library(const db::Connection& conn, const TagLibrary& lib) {
  std::mt19937 rng(lib.seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto hex_id = [&] {
    static const char* digits = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) id += digits[rng() % 16];
    return id;
  };
  QN_TRY(auto tx, db::Transaction::begin(conn));
  QN_TRY(auto image, conn.prepare("INSERT INTO source_images (id, image_local_path) "
                                  "VALUES (?1, ?2)"));
  QN_TRY(auto chunk, conn.prepare("INSERT INTO prompt_chunks (id, source_image_id, category, "
                                  "text_en, created_at, is_deleted) VALUES (?1, ?2, 'SUBJECT', "
                                  "'generated', datetime('2025-01-01', ?3), ?4)"));
  QN_TRY(auto tag, conn.prepare("INSERT OR IGNORE INTO chunk_tags (chunk_id, tag_key, tag_en) "
                                "VALUES (?1, ?2, ?3)"));
  for (int i = 0; i < lib.images; ++i) {
    std::string image_id = hex_id();
    QN_CHECK(image.bind_all(image_id, "images/" + image_id + ".png"));
    QN_CHECK(image.exec());
    std::string at = "+" + std::to_string(i / 2 * 600) + " seconds";
    for (int c = 0; c < lib.chunks_per_image; ++c) {
      std::string chunk_id = hex_id();
      bool deleted = pick(20) == 0;
      QN_CHECK(chunk.bind_all(chunk_id, image_id, at, static_cast<int64_t>(deleted)));
      QN_CHECK(chunk.exec());
      for (int t = 0; t < lib.tags_per_chunk; ++t) {
        int word = pick(lib.vocabulary) * pick(lib.vocabulary) / lib.vocabulary;
        std::string key = library_tag_key(word);
        std::string casing = key;
        int style = pick(3);
        if (style == 1) casing[0] = 'T';
        if (style == 2) {
          for (auto& ch : casing) ch = static_cast<char>(std::toupper(ch));
        }
        QN_CHECK(tag.bind_all(chunk_id, key, casing));
        QN_CHECK(tag.exec());
      }
    }
  }
  QN_TRY(auto tr, conn.prepare("INSERT INTO tag_translations (tag_en, language, "
                               "translated_text, source, created_at, updated_at, previous_text, "
                               "previous_source, local_updated_at, is_deleted) VALUES (?1, ?2, "
                               "?3, ?4, '2025-05-01 00:00:00', ?5, ?6, ?7, ?8, ?9)"));
  const char* sources[] = {"manual", "cloud", "local_llm", "dictionary", "custom"};
  for (const char* language : {"ko", "ja"}) {
    int share = std::string(language) == "ko" ? 6 : 3;
    for (int w = 0; w < lib.vocabulary + 5; ++w) {
      if (pick(10) >= share) continue;
      std::string key = library_tag_key(w);
      int kind = pick(25);
      std::string text = kind == 0 ? " " : kind == 1 ? "\t" : "Tr " + key;
      std::string source = sources[pick(5)];
      std::optional<std::string> updated;
      if (pick(4)) updated = "2025-06-01 00:0" + std::to_string(pick(6)) + ":00";
      std::optional<std::string> previous, previous_source;
      if (pick(2)) {
        previous = "before " + key;
        previous_source = "cloud";
      }
      QN_CHECK(tr.bind_all(key, std::string(language), text, source, updated, previous,
                           previous_source, std::string("2025-06-01 00:00:00"),
                           static_cast<int64_t>(pick(12) == 0)));
      QN_CHECK(tr.exec());
    }
  }
  return tx.commit();
}

// The straightforward form of the status list and the backlog: one grouping of every tag
// row per query. ?1 language, ?2 processing or excluded keys as JSON, ?3 pattern or limit,
// ?4 limit, ?5 offset.
inline const char* reference_status_head() {
  return "WITH tags AS ( SELECT ct.tag_key, MIN(ct.tag_en) AS tag_en, MAX(pc.created_at) AS "
         "seen_at, MAX(pc.rowid) AS seen_rowid FROM chunk_tags ct JOIN prompt_chunks pc ON "
         "pc.id = ct.chunk_id WHERE pc.is_deleted = 0 GROUP BY ct.tag_key ), status_rows AS ( "
         "SELECT t.tag_key, t.tag_en, t.seen_at, t.seen_rowid, CASE WHEN "
         "TRIM(COALESCE(tt.translated_text, '')) <> '' THEN tt.translated_text END AS "
         "translated_text, CASE WHEN TRIM(COALESCE(tt.translated_text, '')) <> '' THEN "
         "tt.source END AS source, COALESCE(tt.updated_at, tt.created_at) AS translated_at, "
         "CASE WHEN tt.source = 'manual' THEN tt.previous_text END AS previous_text, CASE WHEN "
         "t.tag_key IN (SELECT value FROM json_each(?2)) THEN 0 WHEN "
         "TRIM(COALESCE(tt.translated_text, '')) = '' THEN 1 ELSE 2 END AS rank FROM tags t "
         "LEFT JOIN tag_translations tt ON tt.tag_en = t.tag_key AND tt.language = ?1 AND "
         "tt.is_deleted = 0 ) ";
}
inline const char* reference_status_filter() {
  return "WHERE ?3 = '' OR tag_key LIKE ?3 ESCAPE '\\' OR LOWER(COALESCE(translated_text, '')) "
         "LIKE ?3 ESCAPE '\\'";
}
inline const char* reference_backlog_clause() {
  return "FROM chunk_tags ct JOIN prompt_chunks pc ON pc.id = ct.chunk_id WHERE pc.is_deleted = "
         "0 AND NOT EXISTS (SELECT 1 FROM tag_translations tt WHERE tt.tag_en = ct.tag_key AND "
         "tt.language = ?1 AND tt.is_deleted = 0 AND TRIM(tt.translated_text) <> '') AND "
         "ct.tag_key NOT IN (SELECT value FROM json_each(?2))";
}

inline std::string json_texts(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += "\"";
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += "\"";
  }
  return out + "]";
}

// The search pattern of an ASCII search: trimmed, lower-cased, \ % _ escaped, inside %…%.
inline std::string reference_pattern(std::string search) {
  while (!search.empty() && search.front() == ' ') search.erase(search.begin());
  while (!search.empty() && search.back() == ' ') search.pop_back();
  if (search.empty()) return {};
  std::string p = "%";
  for (char c : search) {
    if (c == '\\' || c == '%' || c == '_') p += '\\';
    p += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return p + "%";
}

inline Result<TagTranslationStatusPage> reference_status(const db::Connection& conn,
                                                         const std::string& language,
                                                         const std::string& search,
                                                         const std::vector<std::string>& processing,
                                                         uint32_t offset, uint32_t limit) {
  std::string head = reference_status_head();
  std::string pattern = reference_pattern(search), keys = json_texts(processing);
  TagTranslationStatusPage page;
  QN_TRY(auto count,
         conn.prepare(head + " SELECT COUNT(*) FROM status_rows " + reference_status_filter()));
  QN_CHECK(count.bind_all(language, keys, pattern));
  QN_TRY(auto totals, db::collect_rows(count, [](const db::Row& r) { return r.i32(0); }));
  page.total = totals.at(0);
  QN_TRY(auto rows, conn.prepare(head +
                                 " SELECT tag_key, tag_en, translated_text, source, rank, "
                                 "previous_text FROM status_rows " +
                                 reference_status_filter() +
                                 " ORDER BY rank ASC, CASE WHEN rank = 2 THEN translated_at END "
                                 "DESC, seen_at DESC, seen_rowid DESC, tag_key ASC LIMIT ?4 "
                                 "OFFSET ?5"));
  QN_CHECK(rows.bind_all(language, keys, pattern, limit, offset));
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

inline Result<UntranslatedTagBacklog> reference_backlog(const db::Connection& conn,
                                                        const std::string& language,
                                                        const std::vector<std::string>& exclude,
                                                        uint32_t limit) {
  std::string keys = json_texts(exclude);
  UntranslatedTagBacklog backlog;
  QN_TRY(auto count, conn.prepare(std::string("SELECT COUNT(DISTINCT ct.tag_key) ") +
                                  reference_backlog_clause()));
  QN_CHECK(count.bind_all(language, keys));
  QN_TRY(auto totals, db::collect_rows(count, [](const db::Row& r) { return r.i32(0); }));
  backlog.total = totals.at(0);
  if (limit == 0 || backlog.total == 0) return backlog;
  QN_TRY(auto page, conn.prepare(std::string("SELECT ct.tag_key ") + reference_backlog_clause() +
                                 " GROUP BY ct.tag_key ORDER BY MAX(pc.created_at) DESC, "
                                 "MAX(pc.rowid) DESC, ct.tag_key ASC LIMIT ?3"));
  QN_CHECK(page.bind_all(language, keys, limit));
  QN_TRY(backlog.tag_keys, db::collect_rows(page, [](const db::Row& r) { return r.text(0); }));
  return backlog;
}

}  // namespace qn::test
