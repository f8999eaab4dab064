// The vault search: one page of the filtered vault over the in-memory view of the live images
// (vault_view.h) and the tag index, or over the statements when those cannot answer exactly.
//
// The answers are those of one count and one page query over the whole filter. What differs
// is the work: the tag and text filters, which join many chunks, are turned into sets of image
// ids once. A set of few images is then named in the statement, which counts and pages in SQL
// alone; otherwise one ordered pass over the images left by the cheap conditions (liveness,
// scope, subject type) tests the sets, counts the matches and keeps the page after the cursor.

#include "library/vault_search/vault_search.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <unordered_map>

#include "base/encoding.h"
#include "base/utf8.h"
#include "db/statements.h"
#include "library/tag_index/tag_index.h"
#include "library/vault_search/vault_view.h"
#include "repositories/source_image_repository.h"

namespace qn::vault_search {

namespace {

// The image ids met while resolving the chunk filters, each numbered once, so that a set of
// images is one flag per number.
class ImageNumbers {
 public:
  uint32_t number(std::string_view id) {
    auto it = numbers_.find(id);
    if (it != numbers_.end()) return it->second;
    const std::string& kept = ids_.emplace_back(id);
    auto n = static_cast<uint32_t>(ids_.size() - 1);
    numbers_.emplace(kept, n);
    return n;
  }
  std::optional<uint32_t> find(std::string_view id) const {
    auto it = numbers_.find(id);
    if (it == numbers_.end()) return std::nullopt;
    return it->second;
  }
  const std::deque<std::string>& ids() const { return ids_; }

 private:
  std::deque<std::string> ids_;  // a deque keeps each text where the views point
  std::unordered_map<std::string_view, uint32_t> numbers_;
};

struct ImageFlags {
  std::vector<uint8_t> on;
  void set(uint32_t n) {
    if (n >= on.size()) on.resize(n + 1, 0);
    on[n] = 1;
  }
  bool has(uint32_t n) const { return n < on.size() && on[n]; }
};

// A text column's value; none for any other storage class, which can never equal a text id.
std::optional<std::string_view> text_value(const db::Row& row, int col) {
  auto v = row.text_view(col);
  if (!v.ok()) return std::nullopt;
  return *v;
}

Status bind_texts(db::Statement& stmt, const std::vector<std::string>& values, int first = 1) {
  for (size_t i = 0; i < values.size(); ++i) {
    QN_CHECK(stmt.bind(first + static_cast<int>(i), values[i]));
  }
  return {};
}

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

Result<int64_t> count_of(const db::Connection& conn, const std::string& sql,
                         const std::vector<std::string>& values) {
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(bind_texts(stmt, values));
  QN_TRY(bool row, stmt.step());
  if (!row) return int64_t{0};
  return stmt.row().i64(0);
}

// The query as one full-text phrase: its words in sequence, no character acting as syntax.
std::string fts_phrase(std::string_view q) {
  std::string out = "\"";
  for (char c : q) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The images that the tag filter and the full-text part of the text filter admit.
struct ChunkFilters {
  std::vector<std::string> keys;  // the wanted tag keys, each once, in the order given
  bool any = false;               // OR: one key is enough; otherwise every key is needed
  bool unreachable = false;       // a key given twice in AND mode: nothing can match
  std::optional<std::string> phrase;

  ImageNumbers images;
  std::vector<ImageFlags> by_key;  // per wanted key, the images with a live chunk holding it
  ImageFlags by_phrase;            // images with a live chunk whose text holds the phrase

  bool wants_tags() const { return !keys.empty() && !unreachable; }

  uint32_t key_position(std::string_view key) const {
    return static_cast<uint32_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
  }

  bool tagged(std::string_view id) const {
    if (!wants_tags()) return false;
    auto n = images.find(id);
    if (!n) return false;
    auto holds = [&](const ImageFlags& flags) { return flags.has(*n); };
    return any ? std::any_of(by_key.begin(), by_key.end(), holds)
               : std::all_of(by_key.begin(), by_key.end(), holds);
  }

  // The images the tag filter, or the full-text part of the text filter, admits; none when
  // there are more than `most` of them.
  std::optional<std::vector<std::string>> few_tagged(size_t most) const {
    return few([&](const std::string& id) { return tagged(id); }, most);
  }
  std::optional<std::vector<std::string>> few_phrased(size_t most) const {
    return few([&](const std::string& id) { return phrased(id); }, most);
  }
  template <typename Admits>
  std::optional<std::vector<std::string>> few(Admits&& admits, size_t most) const {
    std::vector<std::string> out;
    for (const auto& id : images.ids()) {
      if (!admits(id)) continue;
      if (out.size() == most) return std::nullopt;
      out.push_back(id);
    }
    return out;
  }

  bool phrased(std::string_view id) const {
    auto n = images.find(id);
    return n && by_phrase.has(*n);
  }
};

// Few matching chunks: each is looked up by its id (tag rows) or rowid (full-text rows).
Status resolve_by_lookup(const db::Connection& conn, ChunkFilters& f) {
  if (f.wants_tags()) {
    QN_TRY(auto stmt, conn.prepare("SELECT pc.source_image_id, ct.tag_key FROM chunk_tags ct "
                                   "INNER JOIN prompt_chunks pc ON pc.id = ct.chunk_id WHERE "
                                   "pc.is_deleted = 0 AND ct.tag_key IN (" +
                                   placeholders(f.keys.size()) + ")"));
    QN_CHECK(bind_texts(stmt, f.keys));
    QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
      auto image = text_value(row, 0);
      auto key = text_value(row, 1);
      if (image && key) f.by_key[f.key_position(*key)].set(f.images.number(*image));
      return {};
    }));
  }
  if (f.phrase) {
    // A full-text row carries the rowid of its chunk, so no look-up by chunk id is needed.
    QN_TRY(auto stmt, conn.prepare("SELECT pc.source_image_id FROM prompt_chunks_fts fts INNER "
                                   "JOIN prompt_chunks pc ON pc.rowid = fts.rowid WHERE "
                                   "prompt_chunks_fts MATCH ? AND pc.is_deleted = 0"));
    QN_CHECK(stmt.bind(1, *f.phrase));
    QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
      if (auto image = text_value(row, 0)) f.by_phrase.set(f.images.number(*image));
      return {};
    }));
  }
  return {};
}

// The chunks the two filters name, before they are mapped to images.
struct ChunkMatches {
  // The tag rows' chunk ids in one buffer, sorted by chunk id; an entry names its slice and
  // the position of its key.
  std::string chunk_ids;
  struct Tagged {
    uint32_t at, size, key;
  };
  std::vector<Tagged> tagged;
  // The full-text matches' rowids: sorted, and as flags from the smallest one on when they
  // lie close enough together (they do: rowids are given out in order).
  std::vector<int64_t> phrase_rowids;
  int64_t first_rowid = 0;
  std::vector<bool> phrase_flags;

  std::string_view chunk_of(const Tagged& t) const {
    return std::string_view(chunk_ids).substr(t.at, t.size);
  }
  bool in_phrase(int64_t rowid) const {
    if (phrase_flags.empty()) {
      return std::binary_search(phrase_rowids.begin(), phrase_rowids.end(), rowid);
    }
    if (rowid < first_rowid) return false;
    auto at = static_cast<uint64_t>(rowid - first_rowid);
    return at < phrase_flags.size() && phrase_flags[at];
  }
  size_t size() const { return tagged.size() + phrase_rowids.size(); }
};

Result<ChunkMatches> chunk_matches(const db::Connection& conn, const ChunkFilters& f) {
  ChunkMatches m;
  if (f.wants_tags()) {
    QN_TRY(auto stmt, conn.prepare("SELECT chunk_id, tag_key FROM chunk_tags WHERE tag_key IN (" +
                                   placeholders(f.keys.size()) + ")"));
    QN_CHECK(bind_texts(stmt, f.keys));
    QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
      auto chunk = text_value(row, 0);
      auto key = text_value(row, 1);
      if (!chunk || !key) return {};
      m.tagged.push_back({static_cast<uint32_t>(m.chunk_ids.size()),
                          static_cast<uint32_t>(chunk->size()), f.key_position(*key)});
      m.chunk_ids.append(*chunk);
      return {};
    }));
    // Each key's rows come in chunk order (the tag index holds key, then chunk): merge the
    // runs rather than sort the whole.
    auto by_chunk = [&](const ChunkMatches::Tagged& a, const ChunkMatches::Tagged& b) {
      return m.chunk_of(a) < m.chunk_of(b);
    };
    auto sorted_end = std::is_sorted_until(m.tagged.begin(), m.tagged.end(), by_chunk);
    while (sorted_end != m.tagged.end()) {
      auto run_end = std::is_sorted_until(sorted_end, m.tagged.end(), by_chunk);
      std::inplace_merge(m.tagged.begin(), sorted_end, run_end, by_chunk);
      sorted_end = run_end;
    }
  }
  if (f.phrase) {
    QN_TRY(auto stmt,
           conn.prepare("SELECT rowid FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH ?"));
    QN_CHECK(stmt.bind(1, *f.phrase));
    QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
      QN_TRY(int64_t rowid, row.i64(0));
      m.phrase_rowids.push_back(rowid);
      return {};
    }));
    auto& rowids = m.phrase_rowids;
    std::sort(rowids.begin(), rowids.end());
    constexpr uint64_t MAX_FLAGS = uint64_t{1} << 26;
    const uint64_t span = rowids.empty() ? 0
                                         : static_cast<uint64_t>(rowids.back()) -
                                               static_cast<uint64_t>(rowids.front());
    if (!rowids.empty() && span < MAX_FLAGS) {
      m.first_rowid = rowids.front();
      m.phrase_flags.assign(span + 1, false);
      for (int64_t r : rowids) m.phrase_flags[static_cast<uint64_t>(r - m.first_rowid)] = true;
    }
  }
  return m;
}

// Many matching chunks: one pass over every live chunk in id order (an index holds id, image
// and rowid together), merged with the tag rows sorted the same way, costs less than a
// look-up per match.
Status resolve_by_scan(const db::Connection& conn, const ChunkMatches& m, ChunkFilters& f) {
  QN_TRY(auto stmt, conn.prepare("SELECT id, source_image_id, rowid FROM prompt_chunks WHERE "
                                 "is_deleted = 0 ORDER BY id"));
  auto next = m.tagged.begin();
  return db::for_each_row(stmt, [&](const db::Row& row) -> Status {
    std::optional<uint32_t> image;
    auto image_number = [&]() -> std::optional<uint32_t> {
      if (!image) {
        if (auto id = text_value(row, 1)) image = f.images.number(*id);
      }
      return image;
    };
    auto chunk = text_value(row, 0);
    if (chunk && next != m.tagged.end()) {
      while (next != m.tagged.end() && m.chunk_of(*next) < *chunk) ++next;
      for (auto at = next; at != m.tagged.end() && m.chunk_of(*at) == *chunk; ++at) {
        if (auto n = image_number()) f.by_key[at->key].set(*n);
      }
    }
    if (!m.phrase_rowids.empty()) {
      QN_TRY(int64_t rowid, row.i64(2));
      if (m.in_phrase(rowid)) {
        if (auto n = image_number()) f.by_phrase.set(*n);
      }
    }
    return {};
  });
}

Result<ChunkFilters> chunk_filters(const db::Connection& conn, const VaultSearchInput& input,
                                   const std::optional<std::string>& query) {
  ChunkFilters f;
  for (const auto& key : input.tags) {
    if (std::find(f.keys.begin(), f.keys.end(), key) == f.keys.end()) f.keys.push_back(key);
  }
  f.any = input.match_mode == "OR";
  f.unreachable = !f.any && f.keys.size() != input.tags.size();
  f.by_key.resize(f.keys.size());
  if (query) f.phrase = fts_phrase(*query);

  // The tag-aggregate index holds each tag's chunks and each live chunk's image: both filters
  // come from it without reading chunk rows, when it models the library's values. Inside a
  // transaction it would be built for this read alone, which costs more than the statements.
  if (!conn.in_transaction()) {
    QN_TRY(auto live, tag_index::live_tags(conn));
    if (live->in_store_form()) {
      for (uint32_t k = 0; f.wants_tags() && k < f.keys.size(); ++k) {
        live->for_each_image_with(
            f.keys[k], [&](std::string_view image) { f.by_key[k].set(f.images.number(image)); });
      }
      if (f.phrase) {
        QN_TRY(auto stmt,
               conn.prepare("SELECT rowid FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH ?"));
        QN_CHECK(stmt.bind(1, *f.phrase));
        QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
          QN_TRY(int64_t rowid, row.i64(0));
          if (const std::string* image = live->image_of_chunk_row(rowid)) {
            f.by_phrase.set(f.images.number(*image));
          }
          return {};
        }));
      }
      return f;
    }
  }

  QN_TRY(ChunkMatches m, chunk_matches(conn, f));
  if (m.size() == 0) return f;
  // A look-up per match costs about as much as passing five chunks in one pass over all.
  QN_TRY(int64_t chunks, count_of(conn, "SELECT ifnull(max(rowid), 0) FROM prompt_chunks", {}));
  if (static_cast<int64_t>(m.size()) * 5 > chunks) {
    QN_CHECK(resolve_by_scan(conn, m, f));
  } else {
    QN_CHECK(resolve_by_lookup(conn, f));
  }
  return f;
}

uint32_t effective_limit(uint32_t limit) { return limit == 0 ? 1 : std::min<uint32_t>(limit, 200); }

// A cursor's time that the database would read as a number: the column's numeric affinity
// then compares it as one, which the view's byte order does not model.
bool may_read_as_number(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || std::strchr(" .+-eE\t\n\v\f\r", c) != nullptr;
  });
}

// LIKE over ASCII letters in either case, for a pattern that is the needle between two "%"
// with nothing acting as a wildcard.
bool contains_ascii_nocase(std::string_view hay, std::string_view needle) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return fold(a) == fold(b); }) != hay.end();
}

// The search over the in-memory view of the live images: the count is a pass over flags and
// the page a walk from the cursor, and only the page's rows are read. None when the view
// cannot answer exactly as the statements would; the caller then runs them.
Result<std::optional<VaultSearchPage>> search_in_view(const db::Connection& conn,
                                                      const VaultSearchInput& input,
                                                      const std::optional<std::string>& query) {
  using None = std::optional<VaultSearchPage>;
  if (conn.in_transaction()) return None();
  if (query &&
      (query->size() > 1000 || query->find('\0') != std::string::npos || !utf8::is_valid(*query))) {
    return None();
  }
  // The chunk filters come from the tag-aggregate index by its own image numbers when it
  // models the library's values, else as image ids; the index is taken before the view.
  std::shared_ptr<const tag_index::LiveTags> live;
  std::optional<ChunkFilters> chunks;
  if (!input.tags.empty() || query) {
    QN_TRY(live, tag_index::live_tags(conn));
    if (!live->in_store_form()) {
      live.reset();
      QN_TRY(chunks, chunk_filters(conn, input, query));
    }
  }
  std::optional<std::pair<std::string, std::string>> after;
  if (input.cursor) {
    QN_TRY(after, read_vault_cursor(*input.cursor));
    if (may_read_as_number(after->first)) return None();
  }

  QN_TRY(auto view, vault_view::current(conn));
  if (!view) return None();
  const size_t slots = view->slot_count();
  std::vector<uint8_t> tagged;
  std::vector<uint8_t> phrased;
  if (!input.tags.empty()) tagged.assign(slots, 0);
  if (query) phrased.assign(slots, 0);
  if (live) {
    const std::vector<uint32_t> slot_of =
        view->slots_for(live.get(), tag_index::index_builds(), live->image_count(),
                        [&](uint32_t n) -> const std::string& { return live->image_id(n); });
    auto each_slot = [&](const std::vector<uint32_t>& numbers, auto&& f) {
      for (uint32_t n : numbers) {
        const uint32_t slot = n < slot_of.size() ? slot_of[n] : vault_view::NONE;
        if (slot < slots) f(slot);
      }
    };
    std::vector<std::string> keys;
    for (const auto& key : input.tags) {
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
    const bool any = input.match_mode == "OR";
    // A key given twice in AND mode asks for more distinct keys than there are: none match.
    if (!keys.empty() && (any || keys.size() == input.tags.size())) {
      std::vector<uint32_t> hits(slots, 0);
      std::vector<uint32_t> seen_for(slots, vault_view::NONE);
      std::vector<uint32_t> numbers;
      for (uint32_t k = 0; k < keys.size(); ++k) {
        numbers.clear();
        live->append_images_with(keys[k], numbers);
        each_slot(numbers, [&](uint32_t slot) {
          if (seen_for[slot] == k) return;
          seen_for[slot] = k;
          ++hits[slot];
        });
      }
      for (size_t slot = 0; slot < slots; ++slot) {
        tagged[slot] = any ? hits[slot] > 0 : hits[slot] == keys.size();
      }
    }
    if (query) {
      // Paging through one text search asks the same phrase again and again: its matches are
      // kept, and each chunk write moves them by its own rows.
      const std::string phrase = fts_phrase(*query);
      if (!view->phrase_flags(phrase, phrased)) {
        QN_TRY(auto stmt,
               conn.prepare("SELECT rowid FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH ?"));
        QN_CHECK(stmt.bind(1, phrase));
        std::vector<std::pair<int64_t, uint32_t>> rows;
        bool placed = true;
        QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
          QN_TRY(int64_t rowid, row.i64(0));
          const uint32_t n = live->image_number_of_chunk_row(rowid);
          uint32_t slot = vault_view::NONE;
          if (n != UINT32_MAX) {
            slot = n < slot_of.size() ? slot_of[n] : vault_view::NONE;
            if (slot < slots) {
              phrased[slot] = 1;
            } else {
              placed = false;
            }
          }
          rows.emplace_back(rowid, slot);
          return {};
        }));
        // An image the view has no row for yet could get one without a chunk write.
        if (placed) view->keep_phrase(phrase, std::move(rows));
      }
    }
  } else if (chunks) {
    for (const auto& id : chunks->images.ids()) {
      const uint32_t slot = view->find_image(id);
      if (slot == vault_view::NONE || slot >= slots) continue;
      if (!tagged.empty() && chunks->tagged(id)) tagged[slot] = 1;
      if (!phrased.empty() && chunks->phrased(id)) phrased[slot] = 1;
    }
  }
  uint32_t persona = vault_view::NONE;
  if (input.persona_id) persona = view->find_persona(*input.persona_id);
  const bool inbox = !input.persona_id && input.unmapped_only;
  std::vector<uint8_t> subjects;
  bool unclassified = false;
  for (const auto& type : input.subject_types) {
    if (type == UNCLASSIFIED) {
      unclassified = true;
      continue;
    }
    const uint32_t n = view->find_subject(type);
    if (n == vault_view::NONE) continue;
    if (n >= subjects.size()) subjects.resize(n + 1, 0);
    subjects[n] = 1;
  }

  auto matches = [&](uint32_t slot) {
    const vault_view::Image& im = view->image(slot);
    if (input.persona_id) {
      if (std::find(im.personas.begin(), im.personas.end(), persona) == im.personas.end()) {
        return false;
      }
    } else if (inbox && !im.personas.empty()) {
      return false;
    }
    if (!input.subject_types.empty()) {
      const bool ok = im.subject == vault_view::NONE
                          ? unclassified
                          : im.subject < subjects.size() && subjects[im.subject];
      if (!ok) return false;
    }
    if (!input.tags.empty() && !tagged[slot]) return false;
    if (query && !phrased[slot] && !(im.has_name && contains_ascii_nocase(im.name, *query))) {
      return false;
    }
    return true;
  };
  // Rows after the cursor: (created_at, id) below the cursor's, in byte order.
  auto below_cursor = [&](uint32_t slot) {
    const vault_view::Image& im = view->image(slot);
    return im.created_at != after->first ? im.created_at < after->first : im.id < after->second;
  };

  const auto& order = view->order();
  size_t start = 0;
  if (after) {
    start = static_cast<size_t>(
        std::partition_point(order.begin(), order.end(),
                             [&](uint32_t slot) { return !below_cursor(slot); }) -
        order.begin());
  }
  const uint32_t limit = effective_limit(input.limit);
  uint64_t total = 0;
  std::vector<uint32_t> page_slots;
  for (size_t i = 0; i < order.size(); ++i) {
    if (!matches(order[i])) continue;
    ++total;
    if (i >= start && page_slots.size() <= limit) page_slots.push_back(order[i]);
  }

  VaultSearchPage page;
  page.total_count = static_cast<uint32_t>(total);
  if (!page_slots.empty()) {
    QN_TRY(auto stmt, conn.prepare("SELECT " + SourceImageRepository::qualified_columns() +
                                   ", si.rowid FROM source_images si WHERE si.rowid IN (" +
                                   placeholders(page_slots.size()) + ")"));
    for (size_t i = 0; i < page_slots.size(); ++i) {
      QN_CHECK(stmt.bind(static_cast<int>(i) + 1, view->image(page_slots[i]).rowid));
    }
    std::unordered_map<int64_t, SourceImage> rows;
    QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
      QN_TRY(SourceImage item, SourceImageRepository::map_row(row));
      QN_TRY(int64_t rowid, row.i64(14));
      rows.emplace(rowid, std::move(item));
      return {};
    }));
    for (uint32_t slot : page_slots) {
      const vault_view::Image& im = view->image(slot);
      auto it = rows.find(im.rowid);
      // A write committed since the view was brought up to date: the statements answer.
      if (it == rows.end() || it->second.id != im.id || it->second.created_at != im.created_at ||
          it->second.is_deleted) {
        return None();
      }
      page.items.push_back(std::move(it->second));
    }
  }
  if (page.items.size() > limit) {
    page.items.resize(limit);
    page.next_cursor = vault_cursor(page.items.back());
  }
  view.reset();
  // The page's tags from the chunk index when one is kept: the same lists as the statement,
  // without a read of the page's chunk and tag rows.
  if (!live && !page.items.empty()) {
    QN_TRY(live, tag_index::kept_live_tags(conn));
  }
  if (live && live->in_store_form()) {
    for (const auto& item : page.items) {
      std::vector<std::string> tags;
      live->append_image_tags(item.id, tags);
      if (!tags.empty()) page.tags_by_image_id[item.id] = std::move(tags);
    }
    return std::optional(std::move(page));
  }
  live.reset();
  QN_TRY(page.tags_by_image_id, tags_by_image_ids(conn, page.items));
  return std::optional(std::move(page));
}

}  // namespace

Result<VaultSearchPage> search_paginated(const db::Connection& conn,
                                         const VaultSearchInput& input) {
  // The conditions tested image by image, with their values in order.
  std::string where = "si.is_deleted = 0";
  std::vector<std::string> values;
  if (input.persona_id) {
    where +=
        " AND EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE "
        "psim.source_image_id = si.id AND psim.persona_id = ? AND psim.is_deleted = 0)";
    values.push_back(*input.persona_id);
  } else if (input.unmapped_only) {
    where +=
        " AND NOT EXISTS (SELECT 1 FROM persona_source_image_mappings psim WHERE "
        "psim.source_image_id = si.id AND psim.is_deleted = 0)";
  }
  if (!input.subject_types.empty()) {
    std::string parts;
    for (const auto& type : input.subject_types) {
      if (!parts.empty()) parts += " OR ";
      if (type == UNCLASSIFIED) {
        parts += "si.subject_type IS NULL";
      } else {
        parts += "si.subject_type = ?";
        values.push_back(type);
      }
    }
    where += " AND (" + parts + ")";
  }
  std::optional<std::string> query;
  if (input.query) {
    std::string_view q = utf8::trim(*input.query, utf8::is_white_space);
    if (!q.empty()) query = std::string(q);
  }
  {
    QN_TRY(auto answered, search_in_view(conn, input, query));
    if (answered) return std::move(*answered);
  }

  std::optional<ChunkFilters> chunks;
  if (!input.tags.empty() || query) {
    QN_TRY(chunks, chunk_filters(conn, input, query));
  }
  // A filter whose images are few is named in SQL; the others are tested in the pass.
  constexpr size_t FEW = 500;
  bool tags_in_pass = !input.tags.empty();
  bool text_in_pass = query.has_value();
  if (tags_in_pass) {
    if (auto few = chunks->few_tagged(FEW)) {
      where += " AND si.id IN (" + placeholders(few->size()) + ")";
      values.insert(values.end(), few->begin(), few->end());
      tags_in_pass = false;
    }
  }
  if (text_in_pass) {
    if (auto few = chunks->few_phrased(FEW)) {
      where += " AND (si.id IN (" + placeholders(few->size()) + ") OR si.original_name LIKE ?" +
               db::LIKE_ESCAPE + ")";
      values.insert(values.end(), few->begin(), few->end());
      values.push_back(db::like_contains_pattern(*query));
      text_in_pass = false;
    }
  }
  const bool counted_here = tags_in_pass || text_in_pass;

  // Without filters left for the pass, the store counts and pages in SQL alone.
  VaultSearchPage page;
  if (!counted_here) {
    QN_TRY(int64_t total,
           count_of(conn, "SELECT COUNT(*) FROM source_images si WHERE " + where, values));
    page.total_count = static_cast<uint32_t>(total);
  }

  // The cursor's bound and the name match are computed by SQL beside each row, so that they
  // compare exactly as the single statement would.
  std::string flags;
  std::vector<std::string> flag_values;
  if (input.cursor) {
    QN_TRY(auto after, read_vault_cursor(*input.cursor));
    flags += ", (si.created_at < ? OR (si.created_at = ? AND si.id < ?))";
    flag_values.insert(flag_values.end(), {after.first, after.first, std::move(after.second)});
  } else {
    flags += ", 1";
  }
  if (text_in_pass) {
    flags += std::string(", si.original_name LIKE ?") + db::LIKE_ESCAPE;
    flag_values.push_back(db::like_contains_pattern(*query));
  } else {
    flags += ", 0";
  }
  const uint32_t limit = effective_limit(input.limit);
  std::string sql = "SELECT " + SourceImageRepository::qualified_columns() + flags +
                    " FROM source_images si WHERE " + where;
  if (!counted_here && input.cursor) {
    sql += " AND (si.created_at < ? OR (si.created_at = ? AND si.id < ?))";
  }
  sql += " ORDER BY si.created_at DESC, si.id DESC";
  if (!counted_here) sql += " LIMIT " + std::to_string(limit + 1);
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(bind_texts(stmt, flag_values));
  QN_CHECK(bind_texts(stmt, values, static_cast<int>(flag_values.size()) + 1));
  if (!counted_here && input.cursor) {
    QN_CHECK(bind_texts(stmt, {flag_values[0], flag_values[1], flag_values[2]},
                        static_cast<int>(flag_values.size() + values.size()) + 1));
  }

  uint64_t total = 0;
  QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
    if (counted_here) {
      auto id = text_value(row, 0);
      if (tags_in_pass && !(id && chunks->tagged(*id))) return {};
      if (text_in_pass && !(id && chunks->phrased(*id))) {
        // Only the name can match now; LIKE on a missing name is NULL, which matches nothing.
        if (row.is_null(15)) return {};
        QN_TRY(int64_t named, row.i64(15));
        if (named == 0) return {};
      }
      ++total;
    }
    if (page.items.size() > limit || row.is_null(14)) return {};
    QN_TRY(int64_t after_cursor, row.i64(14));
    if (after_cursor == 0) return {};
    QN_TRY(SourceImage item, SourceImageRepository::map_row(row));
    page.items.push_back(std::move(item));
    return {};
  }));
  if (counted_here) page.total_count = static_cast<uint32_t>(total);
  if (page.items.size() > limit) {
    page.items.resize(limit);
    page.next_cursor = vault_cursor(page.items.back());
  }
  QN_TRY(page.tags_by_image_id, tags_by_image_ids(conn, page.items));
  return page;
}

namespace {

void append_cursor_part(std::string& out, std::string_view part) {
  for (char ch : part) {
    if (ch == '%') {
      out += "%25";
    } else if (ch == '|') {
      out += "%7C";
    } else {
      out += ch;
    }
  }
}

}  // namespace

std::string vault_cursor(const SourceImage& item) {
  std::string out;
  append_cursor_part(out, item.created_at);
  out += '|';
  append_cursor_part(out, item.id);
  return out;
}

Result<std::pair<std::string, std::string>> read_vault_cursor(const std::string& cursor) {
  const size_t bar = cursor.find('|');
  if (bar == std::string::npos) {
    return AppError::invalid_input("malformed vault search cursor: " + cursor);
  }
  return std::pair(encoding::percent_decode_lenient(std::string_view(cursor).substr(0, bar)),
                   encoding::percent_decode_lenient(std::string_view(cursor).substr(bar + 1)));
}

Result<std::map<std::string, std::vector<std::string>>> tags_by_image_ids(
    const db::Connection& conn, const std::vector<SourceImage>& items) {
  std::map<std::string, std::vector<std::string>> out;
  if (items.empty()) return out;
  QN_TRY(auto stmt, conn.prepare("SELECT pc.source_image_id, ct.tag_key, ct.tag_en FROM "
                                 "prompt_chunks pc INNER JOIN chunk_tags ct ON ct.chunk_id = "
                                 "pc.id WHERE pc.is_deleted = 0 AND pc.source_image_id IN (" +
                                 placeholders(items.size()) + ") ORDER BY pc.created_at ASC"));
  for (size_t i = 0; i < items.size(); ++i) {
    QN_CHECK(stmt.bind(static_cast<int>(i) + 1, items[i].id));
  }
  std::set<std::pair<std::string, std::string>> seen;
  QN_CHECK(db::for_each_row(stmt, [&](const db::Row& row) -> Status {
    QN_TRY(std::string image, row.text(0));
    QN_TRY(std::string key, row.text(1));
    if (!seen.emplace(image, std::move(key)).second) return {};
    QN_TRY(std::string text, row.text(2));
    out[image].push_back(std::move(text));
    return {};
  }));
  return out;
}

}  // namespace qn::vault_search
