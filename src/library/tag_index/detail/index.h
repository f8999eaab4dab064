// The tag index's layout: its slots of chunks, tags and images, and the in-place changes that
// keep every tag's figures as writes come and go. Internal to library/tag_index.
#pragma once

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>

#include "library/tag_index/detail/tables.h"

namespace qn::tag_index {

// ---- The index ----
//
// Chunks, tags and images sit in slots that keep their number while the index lives, so one
// chunk can leave and come back without renumbering anything else. A tag's figures are kept
// with how many rows hold each extreme, so a removed row costs a walk over the tag's chunks
// only when it took the last of one.

struct LiveTags::Index {
  static constexpr uint32_t NONE = UINT32_MAX;
  // Up to this many tags entering or leaving the key order in one batch, it is moved in place.
  static constexpr size_t SETTLED_IN_PLACE = 256;

  struct Chunk {
    // The chunk's tag rows in key order: the tag's slot, the row's casing, and where the
    // chunk stands in the tag's chunk list (so it leaves that list in constant time).
    struct Row {
      uint32_t tag, casing, at;
    };
    PackedId id;  // when the id is in the store's form; else odd_ids holds it
    int64_t rowid = 0;
    // The rows in an array of their exact size, its length beside the other 32-bit fields: 48
    // bytes a chunk where a vector made it 64, at millions of chunks.
    std::unique_ptr<Row[]> rows;
    uint32_t image = 0;
    uint32_t time = 0;  // rank of created_at
    uint32_t category = 0;
    uint32_t row_count = 0;

    std::span<Row> tags() { return {rows.get(), row_count}; }
    std::span<const Row> tags() const { return {rows.get(), row_count}; }
    void add_tags(std::span<const Row> more) {
      if (more.empty()) return;
      auto grown = std::make_unique_for_overwrite<Row[]>(row_count + more.size());
      std::copy(rows.get(), rows.get() + row_count, grown.get());
      std::copy(more.begin(), more.end(), grown.get() + row_count);
      rows = std::move(grown);
      row_count += static_cast<uint32_t>(more.size());
    }
  };
  struct TagState {
    std::vector<uint32_t> chunks;  // chunk slots carrying the key, in no order
    uint32_t first_chunk = NONE;
    uint32_t smallest_rows = 0, first_seen_rows = 0, last_seen_rows = 0;
  };

  std::vector<LiveTag> tags;  // by slot; a slot with no chunks holds no live key
  std::vector<TagState> tag_state;
  TextMap tag_by_key;           // every slot
  std::vector<uint32_t> order;  // live slots by key
  std::vector<uint32_t> rank;   // slot -> position in order, NONE when not live

  std::vector<StoredTime> times;  // by rank; rank 0 is NULL
  std::unordered_map<std::string, uint32_t> time_by_key;
  bool store_form = true;
  bool keys_store_form = true;  // chunk ids, tag keys and casings; implies nothing of the rest

  std::vector<std::string> categories;
  TextMap category_by_text;
  std::vector<std::string> casings;  // every distinct tag_en of a tag row, by id
  TextMap casing_by_text;

  std::vector<Chunk> chunks;
  std::vector<uint32_t> free_chunks;
  SlotTable chunk_by_id, chunk_by_rowid;
  std::unordered_map<uint32_t, std::string> odd_ids;  // slot -> an id in any other form

  std::vector<std::string> image_ids;
  TextMap image_by_id;
  std::vector<std::vector<uint32_t>> image_chunks;  // oldest first: created_at, then row id

  int64_t newest_row = -1;  // MAX(rowid) of prompt_chunks, tombstones included

  // What one batch of changes left to settle: tags that got their first chunk, lost their
  // last one, or lost a row that held one of their figures.
  std::vector<uint32_t> born, dead, stale;

  // Co-occurrence over the whole library, per tag asked for: how many images carry both that
  // tag and each other one (its own slot holds how many carry it). Filled by the first read of
  // a tag and kept by the writes, image by image, so a read does not walk every chunk of the
  // tag's images again. Readers share the index, so the answers have their own lock.
  static constexpr size_t COOCCURRENCE_TAGS = 64;
  mutable std::mutex cooccurrence_mu;
  mutable std::unordered_map<uint32_t, std::vector<uint32_t>> cooccurrence;

  uint32_t image_count() const { return static_cast<uint32_t>(image_ids.size()); }
  uint32_t tag_count() const { return static_cast<uint32_t>(tags.size()); }

  template <typename F>
  void for_each_chunk_tag(uint32_t image, F&& f) const {
    for (uint32_t c : image_chunks[image]) {
      for (const auto& row : chunks[c].tags()) f(c, row.tag);
    }
  }

  // The tags an image's live chunks carry, each once, in slot order.
  std::vector<uint32_t> image_tags(uint32_t image) const {
    std::vector<uint32_t> out;
    for_each_chunk_tag(image, [&](uint32_t, uint32_t t) { out.push_back(t); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Over the images carrying tag t (those in scope, when a scope is given): how many carry
  // each tag, t itself included. Every live chunk of an image counts, each image once per tag.
  std::vector<uint32_t> count_cooccurring(uint32_t t, const std::vector<bool>* in_scope) const {
    std::vector<uint32_t> counts(tag_count());
    std::vector<uint32_t> counted_for(tag_count(), NONE);
    std::vector<bool> taken(image_count());
    for (uint32_t chunk : tag_state[t].chunks) {
      const uint32_t image = chunks[chunk].image;
      if (taken[image] || (in_scope && !(*in_scope)[image])) continue;
      taken[image] = true;
      for_each_chunk_tag(image, [&](uint32_t, uint32_t u) {
        if (counted_for[u] == image) return;
        counted_for[u] = image;
        ++counts[u];
      });
    }
    return counts;
  }

  // The co-occurrence counts of tag t over the whole library, counted now when they are not
  // kept yet.
  std::vector<uint32_t> cooccurring(uint32_t t) const {
    {
      std::lock_guard lk(cooccurrence_mu);
      if (auto it = cooccurrence.find(t); it != cooccurrence.end()) {
        std::vector<uint32_t> counts = it->second;
        counts.resize(tag_count());
        return counts;
      }
    }
    std::vector<uint32_t> counts = count_cooccurring(t, nullptr);
    std::lock_guard lk(cooccurrence_mu);
    if (cooccurrence.size() >= COOCCURRENCE_TAGS) cooccurrence.clear();
    cooccurrence.emplace(t, counts);
    return counts;
  }

  // Moves the kept counts from an image's tags before a change to its tags after it.
  void recount_cooccurrence(const std::vector<uint32_t>& before,
                            const std::vector<uint32_t>& after) {
    std::lock_guard lk(cooccurrence_mu);
    for (auto& [t, counts] : cooccurrence) {
      if (counts.size() < tag_count()) counts.resize(tag_count());
      if (std::binary_search(before.begin(), before.end(), t)) {
        for (uint32_t u : before) --counts[u];
      }
      if (std::binary_search(after.begin(), after.end(), t)) {
        for (uint32_t u : after) ++counts[u];
      }
    }
  }

  uint32_t image_slot(std::string_view id) {
    if (auto it = image_by_id.find(id); it != image_by_id.end()) return it->second;
    image_chunks.emplace_back();
    return intern_text(image_by_id, image_ids, id);
  }

  uint32_t tag_slot(std::string_view key) {
    if (auto it = tag_by_key.find(key); it != tag_by_key.end()) return it->second;
    const auto t = static_cast<uint32_t>(tags.size());
    tags.push_back({std::string(key), {}, {}, {}, 0, 0, 0, 0});
    tag_state.emplace_back();
    rank.push_back(NONE);
    tag_by_key.emplace(std::string(key), t);
    return t;
  }

  static uint64_t id_hash(std::string_view id, const std::optional<PackedId>& packed) {
    return packed ? mix(packed->hi ^ mix(packed->lo)) : std::hash<std::string_view>{}(id);
  }
  std::string chunk_id(uint32_t c) const {
    auto odd = odd_ids.find(c);
    return odd != odd_ids.end() ? odd->second : unpack_id(chunks[c].id);
  }
  uint32_t find_chunk(std::string_view id) const {
    const auto packed = pack_id(id);
    return chunk_by_id.find(id_hash(id, packed), [&](uint32_t c) {
      auto odd = odd_ids.find(c);
      if (odd != odd_ids.end()) return !packed && odd->second == id;
      return packed && chunks[c].id == *packed;
    });
  }
  uint32_t find_chunk_row(int64_t rowid) const {
    return chunk_by_rowid.find(mix(static_cast<uint64_t>(rowid)),
                               [&](uint32_t c) { return chunks[c].rowid == rowid; });
  }
  uint32_t new_chunk_slot(std::string_view id) {
    uint32_t c;
    if (!free_chunks.empty()) {
      c = free_chunks.back();
      free_chunks.pop_back();
    } else {
      c = static_cast<uint32_t>(chunks.size());
      chunks.emplace_back();
    }
    const auto packed = pack_id(id);
    if (packed) {
      chunks[c].id = *packed;
    } else {
      odd_ids.emplace(c, std::string(id));
    }
    chunk_by_id.insert(id_hash(id, packed), c);
    return c;
  }

  bool older(uint32_t a, uint32_t b) const {
    const Chunk& x = chunks[a];
    const Chunk& y = chunks[b];
    return x.time != y.time ? x.time < y.time : x.rowid < y.rowid;
  }

  // One row (chunk c carries tag t in this casing) into the tag's figures.
  void fold(uint32_t t, uint32_t c, uint32_t casing) {
    LiveTag& tag = tags[t];
    TagState& st = tag_state[t];
    const Chunk& ch = chunks[c];
    const std::string& text = casings[casing];
    if (tag.chunk_count++ == 0) {
      st.first_chunk = c;
      tag.tag_en = text;
      tag.category = categories[ch.category];
      tag.smallest_tag_en = text;
      st.smallest_rows = 1;
      tag.first_seen = ch.time;
      st.first_seen_rows = ch.time ? 1 : 0;
      tag.last_seen = ch.time;
      st.last_seen_rows = 1;
      tag.newest_rowid = ch.rowid;
      return;
    }
    if (older(c, st.first_chunk)) {
      st.first_chunk = c;
      tag.tag_en = text;
      tag.category = categories[ch.category];
    }
    if (int cmp = text.compare(tag.smallest_tag_en); cmp < 0) {
      tag.smallest_tag_en = text;
      st.smallest_rows = 1;
    } else if (cmp == 0) {
      ++st.smallest_rows;
    }
    if (ch.time != 0) {
      if (tag.first_seen == 0 || ch.time < tag.first_seen) {
        tag.first_seen = ch.time;
        st.first_seen_rows = 1;
      } else if (ch.time == tag.first_seen) {
        ++st.first_seen_rows;
      }
    }
    if (ch.time > tag.last_seen) {
      tag.last_seen = ch.time;
      st.last_seen_rows = 1;
    } else if (ch.time == tag.last_seen) {
      ++st.last_seen_rows;
    }
    tag.newest_rowid = std::max(tag.newest_rowid, ch.rowid);
  }

  // Puts a filled-in chunk slot into its image and its tags.
  void add_chunk(uint32_t c, bool keep_image_order = true) {
    chunk_by_rowid.insert(mix(static_cast<uint64_t>(chunks[c].rowid)), c);
    auto& list = image_chunks[chunks[c].image];
    if (keep_image_order) {
      list.insert(std::upper_bound(list.begin(), list.end(), c,
                                   [&](uint32_t a, uint32_t b) { return older(a, b); }),
                  c);
    } else {
      list.push_back(c);
    }
    for (auto& row : chunks[c].tags()) {
      const uint32_t t = row.tag;
      row.at = static_cast<uint32_t>(tag_state[t].chunks.size());
      tag_state[t].chunks.push_back(c);
      fold(t, c, row.casing);
      if (tags[t].chunk_count == 1) born.push_back(t);
    }
  }

  void remove_chunk(uint32_t c) {
    Chunk& ch = chunks[c];
    auto& list = image_chunks[ch.image];
    list.erase(std::find(list.begin(), list.end(), c));
    for (const auto& row : ch.tags()) {
      const uint32_t t = row.tag;
      const uint32_t casing = row.casing;
      LiveTag& tag = tags[t];
      TagState& st = tag_state[t];
      // The list's last chunk takes this one's place.
      const uint32_t moved = st.chunks.back();
      st.chunks[row.at] = moved;
      st.chunks.pop_back();
      if (moved != c) {
        for (auto& other : chunks[moved].tags()) {
          if (other.tag == t) other.at = row.at;
        }
      }
      if (--tag.chunk_count == 0) {
        dead.push_back(t);
        continue;
      }
      bool redo = st.first_chunk == c || ch.rowid == tag.newest_rowid;
      if (casings[casing] == tag.smallest_tag_en && --st.smallest_rows == 0) redo = true;
      if (ch.time != 0 && ch.time == tag.first_seen && --st.first_seen_rows == 0) redo = true;
      if (ch.time == tag.last_seen && --st.last_seen_rows == 0) redo = true;
      if (redo) stale.push_back(t);
    }
    const std::string id = chunk_id(c);
    chunk_by_id.erase(id_hash(id, pack_id(id)), c);
    odd_ids.erase(c);
    chunk_by_rowid.erase(mix(static_cast<uint64_t>(ch.rowid)), c);
    ch = Chunk{};
    free_chunks.push_back(c);
  }

  // Settles a batch: figures of tags that lost an extreme, and the key order of live tags.
  void settle() {
    std::sort(stale.begin(), stale.end());
    stale.erase(std::unique(stale.begin(), stale.end()), stale.end());
    for (uint32_t t : stale) {
      if (tags[t].chunk_count == 0) continue;
      tags[t].chunk_count = 0;
      for (uint32_t c : tag_state[t].chunks) {
        for (const auto& row : chunks[c].tags()) {
          if (row.tag == t) fold(t, c, row.casing);
        }
      }
    }
    stale.clear();
    if (born.empty() && dead.empty()) return;
    // A tag may die and come back, or come and die, within one batch: what counts is where
    // it ends.
    std::vector<uint32_t> fresh;
    std::vector<uint32_t> gone;
    for (uint32_t t : born) {
      if (tags[t].chunk_count > 0 && rank[t] == NONE) fresh.push_back(t);
    }
    for (uint32_t t : dead) {
      if (tags[t].chunk_count == 0 && rank[t] != NONE) gone.push_back(t);
    }
    born.clear();
    dead.clear();
    auto by_key = [&](uint32_t a, uint32_t b) { return tags[a].tag_key < tags[b].tag_key; };
    std::sort(fresh.begin(), fresh.end(), by_key);
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    std::sort(gone.begin(), gone.end(), [&](uint32_t a, uint32_t b) { return rank[a] < rank[b]; });
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    // A save's few tags move the order in place: a walk of the whole order reads every tag's
    // key, cache misses that cost milliseconds at 100k images, under the index's lock.
    if (fresh.size() + gone.size() <= SETTLED_IN_PLACE) {
      size_t from = order.size();
      if (!gone.empty()) {
        from = rank[gone.front()];
        size_t out = from;
        size_t g = 0;
        for (size_t i = from; i < order.size(); ++i) {
          if (g < gone.size() && gone[g] == order[i]) {
            rank[order[i]] = NONE;
            ++g;
          } else {
            order[out++] = order[i];
          }
        }
        order.resize(out);
      }
      for (uint32_t t : fresh) {
        auto at = std::lower_bound(order.begin(), order.end(), t, by_key);
        from = std::min(from, static_cast<size_t>(at - order.begin()));
        order.insert(at, t);
      }
      for (size_t i = from; i < order.size(); ++i) rank[order[i]] = static_cast<uint32_t>(i);
      return;
    }
    std::vector<uint32_t> kept;
    kept.reserve(order.size() + fresh.size());
    for (uint32_t t : order) {
      if (tags[t].chunk_count > 0) kept.push_back(t);
    }
    order.clear();
    std::merge(kept.begin(), kept.end(), fresh.begin(), fresh.end(), std::back_inserter(order),
               by_key);
    std::fill(rank.begin(), rank.end(), NONE);
    for (uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  }
};

}  // namespace qn::tag_index
