// The translation status list and the untranslated backlog over the tag index.
#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <optional>

#include "library/reference/tag_translation_statements.h"
#include "library/tag_index/reads.h"
#include "library/tag_index/tag_index.h"

namespace qn::tag_index {

namespace {

namespace statements = tag_translation_statements;

// ---- The tags on live chunks and their translations ----
//
// The status list and the backlog are defined by one grouping of every tag row joined to its
// chunk and a join with the language's live translations (tag_translation_statements). The
// grouping comes from the tag-aggregate index; the join, the filter and the order run here in
// memory, with the database's own semantics for every comparison: TRIM of spaces only,
// ASCII-only case folding of LIKE and LOWER, NULL below every text in ORDER BY, chunk times
// through their ranks. Values the index or this join does not model send the call to the
// statements.

// A tag's position in the index's key-ordered list: its id.
uint32_t tag_id(const LiveTags& live, const LiveTag* tag) {
  return static_cast<uint32_t>(tag - live.slots().data());
}

// A text is a translation when something but spaces is left (the database's TRIM).
bool is_translation(std::string_view text) {
  return text.find_first_not_of(' ') != std::string_view::npos;
}

// A live translation as the status list and the backlog read it. The backlog asks only
// whether there is one: its texts are left empty.
struct LiveTranslation {
  bool is_translated = false;
  std::string text;
  std::string source;
  std::optional<std::string> changed_at;  // updated_at, else created_at
  std::optional<std::string> previous_text;
  bool translated() const { return is_translated; }
};

// The language's live translations of the index's tags, by tag id.
struct Translations {
  static constexpr uint32_t NONE = UINT32_MAX;
  std::vector<LiveTranslation> rows;
  std::vector<uint32_t> of_tag;  // tag id -> row, or NONE
  const LiveTranslation* find(uint32_t tag) const {
    return of_tag[tag] == NONE ? nullptr : &rows[of_tag[tag]];
  }
};

// nullopt when a row that joins a live tag holds a text, source, backup or time that is not
// text: only the statements reproduce how the database reads those.
enum class Texts { Read, Skip };
Result<std::optional<Translations>> live_translations(const db::Connection& conn,
                                                      const LiveTags& live,
                                                      const std::string& language,
                                                      Texts texts = Texts::Read) {
  QN_TRY(auto stmt, conn.prepare("SELECT tag_en, translated_text, source, COALESCE(updated_at, "
                                 "created_at), previous_text FROM tag_translations WHERE "
                                 "language = ?1 AND is_deleted = 0"));
  QN_CHECK(stmt.bind(1, language));
  Translations out;
  out.of_tag.assign(live.slots().size(), Translations::NONE);
  auto text_or_null = [](sqlite3_stmt* s, int col) {
    int type = sqlite3_column_type(s, col);
    return type == SQLITE_TEXT || type == SQLITE_NULL;
  };
  for (;;) {
    QN_TRY(bool more, stmt.step());
    if (!more) break;
    db::Row row = stmt.row();
    sqlite3_stmt* s = stmt.raw();
    // A key stored as anything but text never equals a tag key.
    if (sqlite3_column_type(s, 0) != SQLITE_TEXT) continue;
    QN_TRY(auto key, row.text_view(0));
    const LiveTag* tag = live.find(key);
    if (!tag) continue;
    if (sqlite3_column_type(s, 1) != SQLITE_TEXT || sqlite3_column_type(s, 2) != SQLITE_TEXT ||
        !text_or_null(s, 3) || !text_or_null(s, 4)) {
      return std::optional<Translations>();
    }
    LiveTranslation t;
    if (texts == Texts::Read) {
      QN_TRY(t.text, row.text(1));
      QN_TRY(t.source, row.text(2));
      QN_TRY(t.changed_at, row.opt_text(3));
      QN_TRY(t.previous_text, row.opt_text(4));
      t.is_translated = is_translation(t.text);
    } else {
      QN_TRY(auto text, row.text_view(1));
      t.is_translated = is_translation(text);
    }
    out.of_tag[tag_id(live, tag)] = static_cast<uint32_t>(out.rows.size());
    out.rows.push_back(std::move(t));
  }
  return std::optional<Translations>(std::move(out));
}

// By tag id, whether the tag's key is one of `keys`.
std::vector<bool> marked_tags(const LiveTags& live, const std::vector<std::string>& keys) {
  std::vector<bool> marked(live.slots().size());
  for (const auto& key : keys) {
    if (const auto* tag = live.find(key)) marked[tag_id(live, tag)] = true;
  }
  return marked;
}

// Newest first: by the newest chunk time (NULL last), then the highest chunk row id, then by
// key.
auto newest_first(const LiveTags& live) {
  return [&live, &tags = live.slots()](uint32_t a, uint32_t b) {
    if (tags[a].last_seen != tags[b].last_seen) return tags[a].last_seen > tags[b].last_seen;
    if (tags[a].newest_rowid != tags[b].newest_rowid) {
      return tags[a].newest_rowid > tags[b].newest_rowid;
    }
    return live.key_rank(a) < live.key_rank(b);
  };
}

// The first `n` of `items` in `before` order, sorted; the rest in no order.
template <typename Before>
void sort_first(std::vector<uint32_t>& items, size_t n, const Before& before) {
  n = std::min(n, items.size());
  std::partial_sort(items.begin(), items.begin() + static_cast<ptrdiff_t>(n), items.end(), before);
}

// LIKE '%needle%' with the database's case folding, which covers ASCII letters only.
bool contains_folded(std::string_view haystack, std::string_view needle) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::string_view::const_iterator hit =
      std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                  [&](char a, char b) { return fold(a) == fold(b); });
  return hit != haystack.end() || needle.empty();
}

}  // namespace

Result<UntranslatedTagBacklog> get_untranslated_backlog(const db::Connection& conn,
                                                        const std::string& language,
                                                        const std::vector<std::string>& exclude,
                                                        uint32_t limit) {
  QN_TRY(auto live, live_tags(conn));
  if (!live->keys_in_store_form()) {
    return statements::untranslated_backlog(conn, language, exclude, limit);
  }
  QN_TRY(auto translations, live_translations(conn, *live, language, Texts::Skip));
  if (!translations) return statements::untranslated_backlog(conn, language, exclude, limit);
  const std::vector<bool> excluded = marked_tags(*live, exclude);
  std::vector<uint32_t> untranslated;
  for (uint32_t id : live->order()) {
    const LiveTranslation* t = translations->find(id);
    if ((t && t->translated()) || excluded[id]) continue;
    untranslated.push_back(id);
  }
  UntranslatedTagBacklog backlog;
  backlog.total = static_cast<int32_t>(std::min<size_t>(untranslated.size(), INT32_MAX));
  sort_first(untranslated, limit, newest_first(*live));
  for (size_t i = 0; i < std::min<size_t>(limit, untranslated.size()); ++i) {
    backlog.tag_keys.push_back(live->slots()[untranslated[i]].tag_key);
  }
  return backlog;
}

Result<TagTranslationStatusPage> list_translation_status(const db::Connection& conn,
                                                         const std::string& language,
                                                         const std::string& search,
                                                         const std::vector<std::string>& processing,
                                                         uint32_t offset, uint32_t limit) {
  QN_TRY(auto live, live_tags(conn));
  if (!live->keys_in_store_form()) {
    return statements::status_page(conn, language, search, processing, offset, limit);
  }
  QN_TRY(auto translations, live_translations(conn, *live, language));
  if (!translations) {
    return statements::status_page(conn, language, search, processing, offset, limit);
  }
  const auto& tags = live->slots();
  const std::vector<bool> busy = marked_tags(*live, processing);
  const std::string needle = statements::search_needle(search);

  // Processing, pending and completed tags, each filtered by the search.
  enum Rank : uint8_t { PROCESSING, PENDING, COMPLETED };
  std::vector<uint8_t> rank(tags.size());
  std::vector<uint32_t> listed;
  for (uint32_t id : live->order()) {
    const LiveTranslation* t = translations->find(id);
    const bool translated = t && t->translated();
    if (!needle.empty() && !contains_folded(tags[id].tag_key, needle) &&
        !(translated && contains_folded(t->text, needle))) {
      continue;
    }
    rank[id] = busy[id] ? PROCESSING : translated ? COMPLETED : PENDING;
    listed.push_back(id);
  }

  TagTranslationStatusPage page;
  const size_t total = listed.size();
  page.total = static_cast<int32_t>(std::min<size_t>(total, INT32_MAX));
  const uint64_t first = statements::page_start(total, offset, limit);
  const uint64_t end = std::min<uint64_t>(total, first + limit);
  // By rank; completed tags by the last change of their translation, newest first (NULL
  // last); then newest chunk first.
  auto newer = newest_first(*live);
  sort_first(listed, end, [&](uint32_t a, uint32_t b) {
    if (rank[a] != rank[b]) return rank[a] < rank[b];
    if (rank[a] == COMPLETED) {
      const auto& x = translations->find(a)->changed_at;
      const auto& y = translations->find(b)->changed_at;
      if (x != y) return y < x;  // nullopt orders first, so last here
    }
    return newer(a, b);
  });
  for (uint64_t i = first; i < end; ++i) {
    const uint32_t id = listed[i];
    const LiveTranslation* t = translations->find(id);
    TagTranslationStatusRow row{
        tags[id].tag_key, tags[id].smallest_tag_en, std::nullopt, std::nullopt, "", std::nullopt};
    if (t && t->translated()) {
      row.translated_text = t->text;
      row.source = t->source;
    }
    if (t && t->source == "manual") row.previous_text = t->previous_text;
    row.status = rank[id] == PROCESSING ? "processing"
                 : rank[id] == PENDING  ? "pending"
                                        : "completed";
    page.rows.push_back(std::move(row));
  }
  return page;
}

}  // namespace qn::tag_index
