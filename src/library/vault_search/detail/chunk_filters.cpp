// The chunk filters: each wanted tag key and the text query's phrase turned into the set of
// images with a live chunk that holds it, by the cheapest of three ways: the tag index's lists,
// a look-up per matching chunk, or one pass over every live chunk.
#include "library/vault_search/detail/chunk_filters.h"

#include <algorithm>

#include "library/tag_index/tag_index.h"

namespace qn::vault_search {

std::optional<std::string_view> text_value(const db::Row& row, int col) {
  auto v = row.text_view(col);
  if (!v.ok()) return std::nullopt;
  return *v;
}

Status bind_texts(db::Statement& stmt, const std::vector<std::string>& values, int first) {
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

std::string fts_phrase(std::string_view q) {
  std::string out = "\"";
  for (char c : q) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Status for_each_phrase_rowid(const db::Connection& conn, const std::string& phrase,
                             const std::function<Status(int64_t)>& fn) {
  QN_TRY(auto stmt,
         conn.prepare("SELECT rowid FROM prompt_chunks_fts WHERE prompt_chunks_fts MATCH ?"));
  QN_CHECK(stmt.bind(1, phrase));
  return db::for_each_row(stmt, [&](const db::Row& row) -> Status {
    QN_TRY(int64_t rowid, row.i64(0));
    return fn(rowid);
  });
}

namespace {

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
    QN_CHECK(for_each_phrase_rowid(conn, *f.phrase, [&](int64_t rowid) -> Status {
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

}  // namespace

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
        QN_CHECK(for_each_phrase_rowid(conn, *f.phrase, [&](int64_t rowid) -> Status {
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

Status flag_view_slots(const db::Connection& conn, const VaultSearchInput& input,
                       const std::optional<std::string>& query,
                       const std::shared_ptr<const tag_index::LiveTags>& live,
                       const std::optional<ChunkFilters>& chunks, const vault_view::View& view,
                       std::vector<uint8_t>& tagged, std::vector<uint8_t>& phrased) {
  const size_t slots = view.slot_count();
  if (!input.tags.empty()) tagged.assign(slots, 0);
  if (query) phrased.assign(slots, 0);
  if (live) {
    const std::vector<uint32_t> slot_of =
        view.slots_for(live.get(), tag_index::index_builds(), live->image_count(),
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
      if (!view.phrase_flags(phrase, phrased)) {
        std::vector<std::pair<int64_t, uint32_t>> rows;
        bool placed = true;
        QN_CHECK(for_each_phrase_rowid(conn, phrase, [&](int64_t rowid) -> Status {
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
        if (placed) view.keep_phrase(phrase, std::move(rows));
      }
    }
  } else if (chunks) {
    for (const auto& id : chunks->images.ids()) {
      const uint32_t slot = view.find_image(id);
      if (slot == vault_view::NONE || slot >= slots) continue;
      if (!tagged.empty() && chunks->tagged(id)) tagged[slot] = 1;
      if (!phrased.empty() && chunks->phrased(id)) phrased[slot] = 1;
    }
  }
  return {};
}

}  // namespace qn::vault_search
