#include "repositories/tag_aggregates.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "base/test_hooks.h"
#include "db/change_watch.h"
#include "db/connection.h"
#include "repositories/prompt_chunk_repository.h"
#include "repositories/tag_aggregate_statements.h"

namespace qn::tag_aggregates {

namespace {

// ---- Stored values in the database's order ----

StoredTime read_time(sqlite3_stmt* s, int col) {
  StoredTime t;
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER:
      t.type = StoredTime::Type::Integer;
      t.integer = sqlite3_column_int64(s, col);
      break;
    case SQLITE_FLOAT:
      t.type = StoredTime::Type::Real;
      t.real = sqlite3_column_double(s, col);
      break;
    case SQLITE_TEXT:
      t.type = StoredTime::Type::Text;
      t.bytes.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, col)),
                     static_cast<size_t>(sqlite3_column_bytes(s, col)));
      break;
    case SQLITE_BLOB: {
      t.type = StoredTime::Type::Blob;
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, col));
      if (p) t.bytes.assign(p, static_cast<size_t>(sqlite3_column_bytes(s, col)));
      break;
    }
    default:
      break;
  }
  return t;
}

int type_class(StoredTime::Type t) {
  switch (t) {
    case StoredTime::Type::Null:
      return 0;
    case StoredTime::Type::Integer:
    case StoredTime::Type::Real:
      return 1;
    case StoredTime::Type::Text:
      return 2;
    case StoredTime::Type::Blob:
      return 3;
  }
  return 0;
}

// NULL first, then numbers by value, then text and blobs by their bytes (the column has the
// default binary collation).
int compare_times(const StoredTime& a, const StoredTime& b) {
  int ca = type_class(a.type), cb = type_class(b.type);
  if (ca != cb) return ca < cb ? -1 : 1;
  if (ca == 0) return 0;
  if (ca == 1) {
    if (a.type == StoredTime::Type::Integer && b.type == StoredTime::Type::Integer) {
      return a.integer < b.integer ? -1 : a.integer > b.integer;
    }
    long double x = a.type == StoredTime::Type::Integer ? a.integer : a.real;
    long double y = b.type == StoredTime::Type::Integer ? b.integer : b.real;
    return x < y ? -1 : x > y;
  }
  int c = a.bytes.compare(b.bytes);
  return c < 0 ? -1 : c > 0;
}

std::string_view column_view(sqlite3_stmt* s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, col))};
}

bool is_text(sqlite3_stmt* s, int col) { return sqlite3_column_type(s, col) == SQLITE_TEXT; }

// The key under which a column's time is interned while reading: its type and its bytes.
void time_key(sqlite3_stmt* s, int col, std::string& out) {
  const int type = sqlite3_column_type(s, col);
  out.assign(1, static_cast<char>('0' + type));
  if (type == SQLITE_INTEGER) {
    int64_t v = sqlite3_column_int64(s, col);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  } else if (type == SQLITE_FLOAT) {
    double v = sqlite3_column_double(s, col);
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
  } else if (type == SQLITE_TEXT) {
    out += column_view(s, col);
  } else if (type == SQLITE_BLOB) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(s, col));
    if (p) out.append(p, static_cast<size_t>(sqlite3_column_bytes(s, col)));
  }
}

// Text keys to positions in a list, by open addressing over (hash, position) slots: the probes
// stay in one compact table where a node-based map would chase pointers on every lookup, which
// was most of the cost of grouping a million tag rows.
class KeyIndex {
 public:
  static constexpr uint32_t NONE = UINT32_MAX;

  // The position whose key, key_at(position), is `key`; NONE when there is none.
  template <typename KeyAt>
  uint32_t find(std::string_view key, size_t hash, const KeyAt& key_at) const {
    if (slots_.empty()) return NONE;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].pos == NONE) return NONE;
      if (slots_[i].hash == hash && key_at(slots_[i].pos) == key) return slots_[i].pos;
    }
  }
  void add(size_t hash, uint32_t pos) {
    if ((count_ + 1) * 2 > slots_.size()) grow(std::max<size_t>(1024, slots_.size() * 2));
    place(hash, pos);
    ++count_;
  }

 private:
  struct Slot {
    size_t hash = 0;
    uint32_t pos = NONE;
  };
  void place(size_t hash, uint32_t pos) {
    size_t i = hash & mask_;
    while (slots_[i].pos != NONE) i = (i + 1) & mask_;
    slots_[i] = {hash, pos};
  }
  void grow(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (const Slot& s : old) {
      if (s.pos != NONE) place(s.hash, s.pos);
    }
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// The position of `key` in `list` (whose keys key_at gives), appended with make() when new.
template <typename List, typename KeyAt, typename Make>
uint32_t intern(KeyIndex& index, std::string_view key, List& list, const KeyAt& key_at,
                Make&& make) {
  const size_t hash = std::hash<std::string_view>{}(key);
  uint32_t pos = index.find(key, hash, key_at);
  if (pos != KeyIndex::NONE) return pos;
  pos = static_cast<uint32_t>(list.size());
  list.push_back(make());
  index.add(hash, pos);
  return pos;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextMap = std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>>;

uint32_t intern_text(TextMap& map, std::vector<std::string>& list, std::string_view text) {
  if (auto it = map.find(text); it != map.end()) return it->second;
  const auto pos = static_cast<uint32_t>(list.size());
  list.emplace_back(text);
  map.emplace(std::string(text), pos);
  return pos;
}

// ---- Compact chunk keys ----
//
// A million chunks make the per-chunk cost of the index count: a chunk's id is kept in 16
// bytes when it is an id as the store writes it (lower-case hex and hyphens in the 8-4-4-4-12
// layout), and the look-ups from id and from rowid are open-addressing tables of slot numbers
// instead of node maps.

struct PackedId {
  uint64_t hi = 0, lo = 0;
  bool operator==(const PackedId&) const = default;
};

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

std::optional<PackedId> pack_id(std::string_view id) {
  if (id.size() != 36) return std::nullopt;
  PackedId out;
  int nibbles = 0;
  for (size_t i = 0; i < 36; ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place) {
      if (id[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(id[i]);
    if (v < 0) return std::nullopt;
    uint64_t& word = nibbles < 16 ? out.hi : out.lo;
    word = (word << 4) | static_cast<uint64_t>(v);
    ++nibbles;
  }
  return out;
}

std::string unpack_id(const PackedId& id) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int n = 0; n < 32; ++n) {
    if (n == 8 || n == 12 || n == 16 || n == 20) out += '-';
    const uint64_t word = n < 16 ? id.hi : id.lo;
    out += HEX[(word >> (4 * (15 - n % 16))) & 15];
  }
  return out;
}

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// Slot numbers by a key the caller compares, linear probing at most half full, removal by
// shifting the probe run back. Each entry keeps 32 bits of its hash beside the slot.
class SlotTable {
 public:
  static constexpr uint32_t NONE = UINT32_MAX;

  template <typename Eq>
  uint32_t find(uint64_t hash, const Eq& eq) const {
    if (entries_.empty()) return NONE;
    const auto h = static_cast<uint32_t>(hash);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const uint64_t e = entries_[i];
      if (e == EMPTY) return NONE;
      if (static_cast<uint32_t>(e >> 32) == h && eq(static_cast<uint32_t>(e))) {
        return static_cast<uint32_t>(e);
      }
    }
  }
  void insert(uint64_t hash, uint32_t slot) {
    if ((count_ + 1) * 2 > entries_.size()) grow();
    place((static_cast<uint64_t>(static_cast<uint32_t>(hash)) << 32) | slot);
    ++count_;
  }
  void erase(uint64_t hash, uint32_t slot) {
    const auto h = static_cast<uint32_t>(hash);
    const uint64_t wanted = (static_cast<uint64_t>(h) << 32) | slot;
    size_t i = h & mask_;
    while (entries_[i] != wanted) {
      if (entries_[i] == EMPTY) return;
      i = (i + 1) & mask_;
    }
    entries_[i] = EMPTY;
    --count_;
    for (size_t j = (i + 1) & mask_; entries_[j] != EMPTY; j = (j + 1) & mask_) {
      const size_t home = static_cast<uint32_t>(entries_[j] >> 32) & mask_;
      // Move back unless the entry's home lies cyclically in (i, j].
      const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
      if (stays) continue;
      entries_[i] = entries_[j];
      entries_[j] = EMPTY;
      i = j;
    }
  }

 private:
  static constexpr uint64_t EMPTY = UINT64_MAX;
  void place(uint64_t e) {
    size_t i = static_cast<uint32_t>(e >> 32) & mask_;
    while (entries_[i] != EMPTY) i = (i + 1) & mask_;
    entries_[i] = e;
  }
  void grow() {
    std::vector<uint64_t> old = std::move(entries_);
    entries_.assign(std::max<size_t>(1024, old.size() * 2), EMPTY);
    mask_ = entries_.size() - 1;
    for (uint64_t e : old) {
      if (e != EMPTY) place(e);
    }
  }
  std::vector<uint64_t> entries_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace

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
    PackedId id;  // when the id is in the store's form; else odd_ids holds it
    int64_t rowid = 0;
    uint32_t image = 0;
    uint32_t time = 0;  // rank of created_at
    uint32_t category = 0;
    // The chunk's tag rows in key order: the tag's slot, the row's casing, and where the
    // chunk stands in the tag's chunk list (so it leaves that list in constant time).
    struct Row {
      uint32_t tag, casing, at;
    };
    std::vector<Row> tags;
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
      for (const auto& row : chunks[c].tags) f(c, row.tag);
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
    const Chunk &x = chunks[a], &y = chunks[b];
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
    for (auto& row : chunks[c].tags) {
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
    for (const auto& row : ch.tags) {
      const uint32_t t = row.tag, casing = row.casing;
      LiveTag& tag = tags[t];
      TagState& st = tag_state[t];
      // The list's last chunk takes this one's place.
      const uint32_t moved = st.chunks.back();
      st.chunks[row.at] = moved;
      st.chunks.pop_back();
      if (moved != c) {
        for (auto& other : chunks[moved].tags) {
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
        for (const auto& row : chunks[c].tags) {
          if (row.tag == t) fold(t, c, row.casing);
        }
      }
    }
    stale.clear();
    if (born.empty() && dead.empty()) return;
    // A tag may die and come back, or come and die, within one batch: what counts is where
    // it ends.
    std::vector<uint32_t> fresh, gone;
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
        size_t out = from, g = 0;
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

LiveTags::LiveTags(std::unique_ptr<Index> index) : index_(std::move(index)) {}
LiveTags::~LiveTags() = default;
const std::vector<LiveTag>& LiveTags::slots() const { return index_->tags; }
const std::vector<uint32_t>& LiveTags::order() const { return index_->order; }
uint32_t LiveTags::key_rank(uint32_t slot) const { return index_->rank[slot]; }
const StoredTime& LiveTags::time(uint32_t rank) const { return index_->times.at(rank); }
bool LiveTags::in_store_form() const { return index_->store_form; }
bool LiveTags::keys_in_store_form() const { return index_->keys_store_form; }

std::vector<LiveTag> LiveTags::tags() const {
  std::vector<LiveTag> out;
  out.reserve(index_->order.size());
  for (uint32_t t : index_->order) out.push_back(index_->tags[t]);
  return out;
}

void LiveTags::for_each_image_with(std::string_view tag_key,
                                   const std::function<void(std::string_view)>& f) const {
  const LiveTag* tag = find(tag_key);
  if (!tag) return;
  const Index& ix = *index_;
  std::vector<bool> seen(ix.image_count());
  for (uint32_t c : ix.tag_state[static_cast<uint32_t>(tag - ix.tags.data())].chunks) {
    const uint32_t image = ix.chunks[c].image;
    if (seen[image]) continue;
    seen[image] = true;
    f(ix.image_ids[image]);
  }
}

const std::string* LiveTags::image_of_chunk_row(int64_t rowid) const {
  const uint32_t c = index_->find_chunk_row(rowid);
  if (c == SlotTable::NONE) return nullptr;
  return &index_->image_ids[index_->chunks[c].image];
}

uint32_t LiveTags::image_count() const { return index_->image_count(); }
const std::string& LiveTags::image_id(uint32_t image) const { return index_->image_ids[image]; }

uint32_t LiveTags::image_number_of_chunk_row(int64_t rowid) const {
  const uint32_t c = index_->find_chunk_row(rowid);
  return c == SlotTable::NONE ? UINT32_MAX : index_->chunks[c].image;
}

void LiveTags::append_images_with(std::string_view tag_key, std::vector<uint32_t>& out) const {
  const LiveTag* tag = find(tag_key);
  if (!tag) return;
  const Index& ix = *index_;
  const auto& chunks = ix.tag_state[static_cast<uint32_t>(tag - ix.tags.data())].chunks;
  out.reserve(out.size() + chunks.size());
  for (uint32_t c : chunks) out.push_back(ix.chunks[c].image);
}

void LiveTags::append_image_tags(std::string_view image_id, std::vector<std::string>& out) const {
  const Index& ix = *index_;
  auto it = ix.image_by_id.find(image_id);
  if (it == ix.image_by_id.end()) return;
  std::vector<uint32_t> seen;
  for (uint32_t c : ix.image_chunks[it->second]) {
    for (const auto& row : ix.chunks[c].tags) {
      if (std::find(seen.begin(), seen.end(), row.tag) != seen.end()) continue;
      seen.push_back(row.tag);
      out.push_back(ix.casings[row.casing]);
    }
  }
}

const LiveTag* LiveTags::find(std::string_view tag_key) const {
  auto it = index_->tag_by_key.find(tag_key);
  if (it == index_->tag_by_key.end() || index_->tags[it->second].chunk_count == 0) return nullptr;
  return &index_->tags[it->second];
}

namespace {

using Index = LiveTags::Index;

// The newest chunk row, tombstones included: a commit the index has not followed yet shows
// here as a row it does not know, and a database file replaced under the same path as one
// that went back.
Result<int64_t> newest_chunk_row(const db::Connection& conn) {
  QN_TRY(auto stmt, conn.prepare("SELECT COALESCE(MAX(rowid), -1) FROM prompt_chunks"));
  QN_TRY(auto rows, db::collect_rows(stmt, [](const db::Row& row) { return row.i64(0); }));
  return rows.empty() ? int64_t{-1} : rows.front();
}

// Reads every live chunk, then every tag row, and lays them out for the aggregate reads.
Result<std::unique_ptr<Index>> build_index(const db::Connection& conn) {
  auto ix = std::make_unique<Index>();
  std::vector<uint32_t> time_of;  // chunk slot -> interned time, a rank once sorted
  std::vector<StoredTime> interned;
  {
    QN_TRY(auto stmt, conn.prepare("SELECT rowid, id, source_image_id, category, created_at FROM "
                                   "prompt_chunks WHERE is_deleted = 0"));
    std::string key;
    for (;;) {
      QN_TRY(bool more, stmt.step());
      if (!more) break;
      sqlite3_stmt* s = stmt.raw();
      if (!is_text(s, 1)) ix->keys_store_form = false;
      if (!is_text(s, 1) || !is_text(s, 2) || !is_text(s, 3) || !is_text(s, 4)) {
        ix->store_form = false;
      }
      // Ids are unique: the key of the table.
      const uint32_t c = ix->new_chunk_slot(column_view(s, 1));
      Index::Chunk& ch = ix->chunks[c];
      ch.rowid = sqlite3_column_int64(s, 0);
      ch.image = ix->image_slot(column_view(s, 2));
      ch.category = intern_text(ix->category_by_text, ix->categories, column_view(s, 3));
      time_key(s, 4, key);
      auto [it, fresh] = ix->time_by_key.emplace(key, static_cast<uint32_t>(interned.size()));
      if (fresh) interned.push_back(read_time(s, 4));
      time_of.push_back(it->second);
    }
  }
  QN_TRY(ix->newest_row, newest_chunk_row(conn));

  // Times to ranks: NULL is rank 0 whether or not a chunk has it; equal values share a rank.
  {
    std::vector<uint32_t> order(interned.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return compare_times(interned[a], interned[b]) < 0; });
    std::vector<uint32_t> rank_of(interned.size());
    ix->times.emplace_back();
    for (uint32_t i = 0; i < order.size(); ++i) {
      const StoredTime& t = interned[order[i]];
      if (t.type != StoredTime::Type::Null &&
          (ix->times.size() == 1 || compare_times(ix->times.back(), t) != 0)) {
        ix->times.push_back(t);
      }
      rank_of[order[i]] =
          t.type == StoredTime::Type::Null ? 0 : static_cast<uint32_t>(ix->times.size() - 1);
    }
    for (auto& [k, v] : ix->time_by_key) v = rank_of[v];
    for (uint32_t c = 0; c < time_of.size(); ++c) ix->chunks[c].time = rank_of[time_of[c]];
  }

  // Tag rows of live chunks. Rows come in key order, chunk id first, so one chunk's rows are
  // consecutive and each chunk is looked up once.
  {
    QN_TRY(auto stmt, conn.prepare("SELECT chunk_id, tag_key, tag_en FROM chunk_tags"));
    std::string current_id;
    uint32_t current = Index::NONE;
    for (bool first = true;; first = false) {
      QN_TRY(bool more, stmt.step());
      if (!more) break;
      sqlite3_stmt* s = stmt.raw();
      std::string_view chunk_id = column_view(s, 0);
      if (first || chunk_id != current_id) {
        current_id.assign(chunk_id);
        current = ix->find_chunk(chunk_id);
        // A blob never equals a text id, whatever its bytes.
        if (current != Index::NONE && !is_text(s, 0)) {
          ix->store_form = ix->keys_store_form = false;
        }
      }
      if (current == Index::NONE) continue;
      if (!is_text(s, 1) || !is_text(s, 2)) ix->store_form = ix->keys_store_form = false;
      const uint32_t t = ix->tag_slot(column_view(s, 1));
      const uint32_t casing = intern_text(ix->casing_by_text, ix->casings, column_view(s, 2));
      ix->chunks[current].tags.push_back({t, casing, 0});
    }
  }
  // Some room to grow: a full vector would be moved whole, under the index's lock, by the
  // first chunk a write adds.
  ix->chunks.shrink_to_fit();
  ix->chunks.reserve(ix->chunks.size() + ix->chunks.size() / 16 + 1024);
  for (auto& chunk : ix->chunks) chunk.tags.shrink_to_fit();
  for (uint32_t c = 0; c < ix->chunks.size(); ++c) ix->add_chunk(c, false);
  for (auto& list : ix->image_chunks) {
    std::sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) { return ix->older(a, b); });
  }
  ix->settle();
  return ix;
}

// ---- Following the writes ----
//
// A chunk write names the chunk or the image whose chunks it changed. Outside a transaction
// the change is applied at once; inside one it waits, per connection, for the commit (the
// change watch's after-commit point, with the write lock released), then reads the named
// chunks back and applies them. Applying reads each chunk as it stands now, so applying twice,
// or after a rollback, changes nothing.

struct Pending {
  std::set<std::string> chunks, images;
  bool unknown = false;  // a write the index cannot follow: rebuild
  bool armed = false;
  // Writes named, and how many of them the image replacements below describe: when all are,
  // the index lays in what the transaction wrote without reading it back.
  uint64_t named = 0, described = 0;
  std::vector<std::pair<std::string, std::vector<WrittenChunk>>> replaced;  // in write order
  bool rolled_back = false;  // what was described may never have been
  // Taken at each named write, while the write holds the database's write lock: commits are
  // in this order.
  uint64_t seq = 0;
};

std::atomic<uint64_t> g_chunk_writes{0};
std::atomic<uint64_t> g_seq{0};
std::atomic<uint64_t> g_builds{0};
std::mutex g_pending_mu;
std::unordered_map<sqlite3*, Pending> g_pending;

// The index and what it stands for, behind the index's own lock: shared while a read uses
// it, exclusive while a change is applied or it is rebuilt. `stale` asks for a rebuild
// without the lock, for a writer that cannot wait for it.
struct Cached {
  std::shared_ptr<LiveTags> tags;
  std::string path;
  bool valid = false;
  uint64_t epoch = 0;  // counts the builds
};
std::shared_mutex g_index_mu;
Cached g_cached;
std::atomic<bool> g_stale{false};
// The newest write order the index stands for (under g_index_mu): that of the last applied
// commit, or of every write named before a build's snapshot. A commit laid in as written must
// come later than this; an older one is read back, as the database holds it now.
uint64_t g_applied_seq = 0;
// Read handles this thread holds: it must not wait for the exclusive lock while it does.
thread_local int t_handles = 0;

std::string db_path(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return file ? file : "";
}

// A statement on a raw handle, finalized when it goes.
struct RawStatement {
  sqlite3_stmt* s = nullptr;
  RawStatement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) s = nullptr;
  }
  ~RawStatement() { sqlite3_finalize(s); }
  bool bind(int i, std::string_view text) {
    return sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
};

// A chunk as the database holds it once a write has committed, read before the index's lock
// is taken, so that readers wait only for the change itself to be laid in.
struct ChunkRead {
  std::string id;
  bool found = false;  // a row with this id exists, live or not
  bool live = false;
  int64_t rowid = 0;
  std::string image, category;  // as the database reads them as text
  bool image_is_text = false;
  bool row_in_store_form = true;  // image, category and created_at all text
  std::string time_key;
  StoredTime time;
  struct Tag {
    std::string key, en;
    bool in_store_form = true;
  };
  std::vector<Tag> tags;
};

// Reads one chunk and its tag rows. False when a read failed.
bool read_chunk(sqlite3_stmt* s, const std::string& id, ChunkRead& out) {
  out = ChunkRead{};
  out.id = id;
  sqlite3_reset(s);
  if (sqlite3_bind_text(s, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return false;
  }
  for (bool first = true;; first = false) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return true;
    if (rc != SQLITE_ROW) return false;
    if (first) {
      out.found = true;
      out.rowid = sqlite3_column_int64(s, 0);
      out.image_is_text = is_text(s, 1);
      out.image.assign(column_view(s, 1));
      if (sqlite3_column_type(s, 4) == SQLITE_NULL || sqlite3_column_int(s, 4) == 0) return true;
      out.live = true;
      out.row_in_store_form = is_text(s, 1) && is_text(s, 2) && is_text(s, 3);
      out.category.assign(column_view(s, 2));
      time_key(s, 3, out.time_key);
      out.time = read_time(s, 3);
    }
    if (sqlite3_column_type(s, 7) == SQLITE_NULL) continue;  // no tag rows
    out.tags.push_back({std::string(column_view(s, 5)), std::string(column_view(s, 6)),
                        is_text(s, 5) && is_text(s, 6) && is_text(s, 7)});
  }
}

// Lays one read chunk into the index, once its old place is gone. False when it cannot be
// followed (a time that would fall between known ones): the caller drops the index.
bool place_chunk(Index& ix, const ChunkRead& r) {
  if (!r.found) return true;
  ix.newest_row = std::max<int64_t>(ix.newest_row, r.rowid);
  if (!r.live) return true;
  if (!r.row_in_store_form) ix.store_form = false;
  uint32_t time;
  if (auto it = ix.time_by_key.find(r.time_key); it != ix.time_by_key.end()) {
    time = it->second;
  } else {
    if (ix.times.size() > 1 && compare_times(ix.times.back(), r.time) >= 0) return false;
    time = static_cast<uint32_t>(ix.times.size());
    ix.times.push_back(r.time);
    ix.time_by_key.emplace(r.time_key, time);
  }
  const uint32_t c = ix.new_chunk_slot(r.id);
  Index::Chunk& ch = ix.chunks[c];
  ch.rowid = r.rowid;
  ch.image = ix.image_slot(r.image);
  ch.category = intern_text(ix.category_by_text, ix.categories, r.category);
  ch.time = time;
  for (const auto& tag : r.tags) {
    if (!tag.in_store_form) ix.store_form = ix.keys_store_form = false;
    const uint32_t t = ix.tag_slot(tag.key);
    const uint32_t casing = intern_text(ix.casing_by_text, ix.casings, tag.en);
    ix.chunks[c].tags.push_back({t, casing, 0});
  }
  ix.add_chunk(c);
  return true;
}

// What a commit changed, read from the database: every chunk it named, every chunk of the
// images it named (those live now and those the index holds for them).
struct Prepared {
  std::vector<ChunkRead> chunks;
  std::set<std::string> images;
};

bool read_changes(sqlite3* db, const Pending& p, const std::set<std::string>& indexed,
                  Prepared& out) {
  std::set<std::string> ids = p.chunks;
  ids.insert(indexed.begin(), indexed.end());
  RawStatement of_image(
      db, "SELECT id FROM prompt_chunks WHERE source_image_id = ?1 AND is_deleted = 0");
  if (!of_image.s) return false;
  for (const auto& image : p.images) {
    sqlite3_reset(of_image.s);
    if (!of_image.bind(1, image)) return false;
    int rc;
    while ((rc = sqlite3_step(of_image.s)) == SQLITE_ROW) {
      ids.insert(std::string(column_view(of_image.s, 0)));
    }
    if (rc != SQLITE_DONE) return false;
  }
  RawStatement chunk(db,
                     "SELECT c.rowid, c.source_image_id, c.category, c.created_at, c.is_deleted "
                     "= 0, t.tag_key, t.tag_en, t.chunk_id FROM prompt_chunks c LEFT JOIN "
                     "chunk_tags t ON t.chunk_id = c.id WHERE c.id = ?1 ORDER BY t.tag_key");
  if (!chunk.s) return false;
  out.images = p.images;
  out.chunks.resize(ids.size());
  size_t i = 0;
  for (const auto& id : ids) {
    if (!read_chunk(chunk.s, id, out.chunks[i++])) return false;
  }
  return true;
}

// Lays a commit's changes into the index, under its exclusive lock.
bool apply_changes(Index& ix, const Prepared& pr) {
  // The images whose tags may change, with their tags before; kept co-occurrence counts
  // follow them.
  std::map<uint32_t, std::vector<uint32_t>> touched;
  bool keeps_cooccurrence;
  {
    std::lock_guard lk(ix.cooccurrence_mu);
    keeps_cooccurrence = !ix.cooccurrence.empty();
  }
  if (keeps_cooccurrence) {
    std::set<std::string> images = pr.images;
    for (const auto& r : pr.chunks) {
      if (uint32_t old = ix.find_chunk(r.id); old != Index::NONE) {
        images.insert(ix.image_ids[ix.chunks[old].image]);
      }
      if (r.found && r.image_is_text) images.insert(r.image);
    }
    for (const auto& image : images) {
      if (auto it = ix.image_by_id.find(image); it != ix.image_by_id.end()) {
        touched.emplace(it->second, ix.image_tags(it->second));
      }
    }
  }
  // Every old place first, so that the new chunks take the slots the old ones leave.
  for (const auto& r : pr.chunks) {
    if (uint32_t old = ix.find_chunk(r.id); old != Index::NONE) ix.remove_chunk(old);
  }
  // New times can only be appended, so the chunks go in oldest first: one commit's chunks can
  // straddle a second, and they come in the order of their ids.
  std::vector<const ChunkRead*> oldest_first;
  oldest_first.reserve(pr.chunks.size());
  for (const auto& r : pr.chunks) oldest_first.push_back(&r);
  std::stable_sort(oldest_first.begin(), oldest_first.end(),
                   [](const ChunkRead* a, const ChunkRead* b) {
                     const int c = compare_times(a->time, b->time);
                     return c != 0 ? c < 0 : a->rowid < b->rowid;
                   });
  bool ok = true;
  for (const ChunkRead* r : oldest_first) ok = ok && place_chunk(ix, *r);
  if (keeps_cooccurrence && ok) {
    // An image whose tags were not taken before (a chunk moved to it meanwhile) had none.
    for (const auto& r : pr.chunks) {
      if (uint32_t c = ix.find_chunk(r.id); c != Index::NONE)
        touched.try_emplace(ix.chunks[c].image);
    }
    for (const auto& [image, before] : touched)
      ix.recount_cooccurrence(before, ix.image_tags(image));
  }
  ix.settle();
  return ok;
}

// A commit's changes as its image replacements wrote them: every chunk the index holds for
// each image gone, the chunks written in their place, in the order read_changes gives.
bool described_whole(const Pending& p) {
  return !p.unknown && !p.rolled_back && !p.replaced.empty() && p.described == p.named;
}

// The written chunks as reads, per replacement: built before the index's lock is taken.
std::vector<std::vector<ChunkRead>> written_reads(const Pending& p) {
  std::vector<std::vector<ChunkRead>> out;
  for (const auto& replacement : p.replaced) {
    auto& reads = out.emplace_back();
    for (const WrittenChunk& w : replacement.second) {
      ChunkRead& r = reads.emplace_back();
      r.id = w.id;
      r.found = r.live = true;
      r.rowid = w.rowid;
      r.image = w.source_image_id;
      r.image_is_text = true;
      r.category = w.category;
      r.time_key.assign(1, static_cast<char>('0' + SQLITE_TEXT));
      r.time_key += w.created_at;
      r.time.type = StoredTime::Type::Text;
      r.time.bytes = w.created_at;
      for (const auto& [key, en] : w.tags) r.tags.push_back({key, en, true});
      std::sort(r.tags.begin(), r.tags.end(),
                [](const ChunkRead::Tag& a, const ChunkRead::Tag& b) { return a.key < b.key; });
    }
  }
  return out;
}

Prepared as_written(const Index& ix, const Pending& p,
                    std::vector<std::vector<ChunkRead>> written) {
  std::map<std::string, ChunkRead> by_id;
  std::map<std::string, std::vector<std::string>> live;  // each image's, as the writes leave it
  Prepared pr;
  for (size_t i = 0; i < p.replaced.size(); ++i) {
    const std::string& image = p.replaced[i].first;
    auto [at, first] = live.try_emplace(image);
    std::vector<std::string>& ids = at->second;
    if (first) {
      if (auto it = ix.image_by_id.find(image); it != ix.image_by_id.end()) {
        for (uint32_t c : ix.image_chunks[it->second]) {
          ids.push_back(ix.chunk_id(c));
          ChunkRead& r = by_id[ids.back()];
          r.id = ids.back();
          r.found = true;
          r.rowid = ix.chunks[c].rowid;
        }
      }
    }
    for (const auto& id : ids) by_id[id].live = false;
    ids.clear();
    pr.images.insert(image);
    for (ChunkRead& r : written[i]) {
      ids.push_back(r.id);
      by_id[r.id] = std::move(r);
    }
  }
  pr.chunks.reserve(by_id.size());
  for (auto& [id, r] : by_id) pr.chunks.push_back(std::move(r));
  return pr;
}

// Commits whose changes are named but not yet in the index. A read that finds rows the index
// does not know while one is on its way answers from the index as it stands: the commit's
// own thread applies it before its call returns.
std::atomic<int> g_in_flight{0};
// One apply at a time, from its reads to its last change, so that an older read of a chunk
// never lands after a newer one.
std::mutex g_apply_mu;

std::mutex g_times_mu;
ApplyTimes g_times;

double ms_between(std::chrono::steady_clock::time_point a,
                  std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Applies what the connection's writes named: read without the index's lock, then laid in
// under it.
void apply(sqlite3* db, const Pending& p) {
  if (p.unknown || t_handles > 0) {
    g_stale = true;
    return;
  }
  std::lock_guard apply_lk(g_apply_mu);
  const std::string path = db_path(db);
  using Clock = std::chrono::steady_clock;
  auto record = [](Clock::time_point start, Clock::time_point read_done, Clock::time_point locked) {
    const auto end = Clock::now();
    std::lock_guard times_lk(g_times_mu);
    ++g_times.applies;
    g_times.total_ms += ms_between(start, end);
    g_times.read_ms += ms_between(start, read_done);
    g_times.wait_ms += ms_between(read_done, locked);
    g_times.held_ms += ms_between(locked, end);
    g_times.held_max_ms = std::max(g_times.held_max_ms, ms_between(locked, end));
  };
  if (described_whole(p)) {
    const auto start = Clock::now();
    auto written = written_reads(p);
    const auto built = Clock::now();
    std::unique_lock lk(g_index_mu);
    const auto locked = Clock::now();
    if (!g_cached.valid || g_stale || g_cached.path != path || g_cached.path.empty()) return;
    if (p.seq > g_applied_seq) {
      g_applied_seq = p.seq;
      Index& ix = g_cached.tags->mutable_index();
      if (!apply_changes(ix, as_written(ix, p, std::move(written)))) g_cached.valid = false;
      lk.unlock();
      record(start, built, locked);
      return;
    }
  }
  uint64_t epoch;
  std::set<std::string> indexed;  // the chunks the index holds for the named images
  {
    std::shared_lock lk(g_index_mu);
    if (!g_cached.valid || g_stale) return;
    if (g_cached.path != path || g_cached.path.empty()) return;
    epoch = g_cached.epoch;
    const Index& ix = g_cached.tags->index();
    for (const auto& image : p.images) {
      if (auto it = ix.image_by_id.find(image); it != ix.image_by_id.end()) {
        for (uint32_t c : ix.image_chunks[it->second]) indexed.insert(ix.chunk_id(c));
      }
    }
  }
  const auto start = Clock::now();
  Prepared pr;
  const bool read = read_changes(db, p, indexed, pr);
  const auto read_done = Clock::now();
  std::unique_lock lk(g_index_mu);
  const auto locked = Clock::now();
  // Built again meanwhile: that build read the database after this commit.
  if (!g_cached.valid || g_stale || g_cached.epoch != epoch) return;
  g_applied_seq = std::max(g_applied_seq, p.seq);
  if (!read || !apply_changes(g_cached.tags->mutable_index(), pr)) g_cached.valid = false;
  lk.unlock();
  record(start, read_done, locked);
}

void apply_after_commit(sqlite3* db) {
  Pending p;
  {
    std::lock_guard lk(g_pending_mu);
    if (auto it = g_pending.find(db); it != g_pending.end()) {
      p = std::move(it->second);
      g_pending.erase(it);
    }
  }
  g_chunk_writes.fetch_add(1);
  apply(db, p);
  if (p.armed) g_in_flight.fetch_sub(1);
}

bool in_wal_mode(const db::Connection& conn) {
  sqlite3_stmt* s = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(conn.raw(), "PRAGMA journal_mode", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW) {
    wal = column_view(s, 0) == "wal";
  }
  sqlite3_finalize(s);
  return wal;
}

// Notes a change for after the commit, or applies it now outside a transaction.
template <typename Fill>
void note(const db::Connection& conn, Fill&& fill) {
  g_chunk_writes.fetch_add(1);
  if (!conn.in_transaction()) {
    Pending p;
    fill(p);
    p.seq = g_seq.fetch_add(1) + 1;
    g_in_flight.fetch_add(1);
    apply(conn.raw(), p);
    g_in_flight.fetch_sub(1);
    return;
  }
  std::lock_guard lk(g_pending_mu);
  Pending& p = g_pending[conn.raw()];
  fill(p);
  ++p.named;
  p.seq = g_seq.fetch_add(1) + 1;
  if (p.armed) return;
  // Without WAL there is no hook after the commit: the next read rebuilds.
  if (!in_wal_mode(conn)) {
    p.unknown = true;
    g_stale = true;
    return;
  }
  db::change_watch::after_next_commit(conn.raw(), &apply_after_commit);
  p.armed = true;
  g_in_flight.fetch_add(1);
}

// A rollback undoes what the transaction's replacements described; its names stay, so the
// next commit on the connection reads those chunks back.
void forget_described(sqlite3* db) {
  std::lock_guard lk(g_pending_mu);
  if (auto it = g_pending.find(db); it != g_pending.end()) {
    it->second.rolled_back = true;
    it->second.replaced.clear();
  }
}

// A read's handle: the index, with the shared lock held until the last copy goes.
std::shared_ptr<const LiveTags> handle(std::shared_lock<std::shared_mutex> lock) {
  struct Held {
    std::shared_lock<std::shared_mutex> lock;
    std::shared_ptr<const LiveTags> tags;
    Held(std::shared_lock<std::shared_mutex> l, std::shared_ptr<const LiveTags> t)
        : lock(std::move(l)), tags(std::move(t)) {
      ++t_handles;
    }
    ~Held() { --t_handles; }
  };
  auto held = std::make_shared<Held>(std::move(lock), g_cached.tags);
  return std::shared_ptr<const LiveTags>(held, held->tags.get());
}

bool usable(const std::string& path) {
  return g_cached.valid && !g_stale && g_cached.path == path && !path.empty();
}

Result<std::shared_ptr<const LiveTags>> own_index(const db::Connection& conn) {
  QN_TRY(auto index, build_index(conn));
  return std::shared_ptr<const LiveTags>(std::make_shared<const LiveTags>(std::move(index)));
}

}  // namespace

void note_chunk_write(const db::Connection& conn) {
  g_stale = true;
  note(conn, [](Pending& p) { p.unknown = true; });
}

void note_chunk_changed(const db::Connection& conn, const std::string& chunk_id) {
  note(conn, [&](Pending& p) { p.chunks.insert(chunk_id); });
}

void note_image_chunks_changed(const db::Connection& conn, const std::string& source_image_id) {
  note(conn, [&](Pending& p) { p.images.insert(source_image_id); });
}

uint64_t named_writes(const db::Connection& conn) {
  if (!conn.in_transaction()) return 0;
  std::lock_guard lk(g_pending_mu);
  auto it = g_pending.find(conn.raw());
  return it == g_pending.end() ? 0 : it->second.named;
}

void note_image_chunks_replaced(const db::Connection& conn, const std::string& source_image_id,
                                std::vector<WrittenChunk> chunks, uint64_t named_before) {
  if (!conn.in_transaction()) return;
  db::change_watch::set_rollback_listener(&forget_described);
  std::lock_guard lk(g_pending_mu);
  auto it = g_pending.find(conn.raw());
  // The replacement's own writes name the image: without them there is nothing to describe.
  if (it == g_pending.end() || it->second.named < named_before) return;
  Pending& p = it->second;
  p.described += p.named - named_before;
  p.replaced.emplace_back(source_image_id, std::move(chunks));
  p.seq = g_seq.fetch_add(1) + 1;
}

uint64_t chunk_write_count() { return g_chunk_writes.load(); }

ApplyTimes ApplyTimes::operator-(const ApplyTimes& before) const {
  ApplyTimes d = *this;
  d.applies -= before.applies;
  d.total_ms -= before.total_ms;
  d.read_ms -= before.read_ms;
  d.wait_ms -= before.wait_ms;
  d.held_ms -= before.held_ms;
  return d;
}

ApplyTimes apply_times() {
  std::lock_guard lk(g_times_mu);
  return g_times;
}
uint64_t index_builds() { return g_builds.load(); }

Result<std::shared_ptr<const LiveTags>> live_tags(const db::Connection& conn) {
  // Inside a transaction the connection may see rows the index does not, or miss some it
  // has; a thread that holds a handle cannot wait for a rebuild. Such a read gets an index of
  // its own.
  if (conn.in_transaction()) return own_index(conn);
  const std::string path = db_path(conn.raw());
  if (t_handles > 0) {
    std::shared_lock lk(g_index_mu, std::defer_lock);
    if (usable(path)) return handle(std::move(lk));
    return own_index(conn);
  }
  // A commit that the index has not followed yet shows as rows it does not know; its hook
  // runs right after the commit, so wait for it a little before rebuilding.
  for (int attempt = 0;; ++attempt) {
    {
      std::shared_lock lk(g_index_mu);
      if (usable(path)) {
        QN_TRY(auto tx, db::Transaction::begin(conn, db::Transaction::Mode::Deferred));
        QN_TRY(int64_t newest, newest_chunk_row(conn));
        QN_CHECK(tx.commit());
        // The shared lock keeps the index as the check saw it until the read is done;
        // writes that commit meanwhile wait to be applied.
        if (newest == g_cached.tags->index().newest_row || g_in_flight.load() > 0) {
          return handle(std::move(lk));
        }
        if (attempt < 20) {
          lk.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
      }
    }
    std::unique_lock lk(g_index_mu);
    if (usable(path) && attempt < 20) continue;  // another read rebuilt it meanwhile
    // Cleared before the snapshot: a write that commits after it is applied on top.
    g_stale = false;
    g_cached.valid = false;
    QN_TRY(auto tx, db::Transaction::begin(conn, db::Transaction::Mode::Deferred));
    // Once the snapshot is taken, every write named so far is in it or is read back after
    // its commit; only later ones may be laid in as written.
    QN_CHECK(newest_chunk_row(conn));
    g_applied_seq = std::max(g_applied_seq, g_seq.load());
    QN_TRY(auto index, build_index(conn));
    QN_CHECK(tx.commit());
    g_cached.tags = std::make_shared<LiveTags>(std::move(index));
    g_builds.fetch_add(1);
    g_cached.path = path;
    g_cached.valid = true;
    ++g_cached.epoch;
    attempt = -1;
  }
}

Result<std::shared_ptr<const LiveTags>> kept_live_tags(const db::Connection& conn) {
  if (conn.in_transaction() || t_handles > 0) return std::shared_ptr<const LiveTags>();
  {
    std::shared_lock lk(g_index_mu);
    if (!usable(db_path(conn.raw()))) return std::shared_ptr<const LiveTags>();
  }
  return live_tags(conn);
}

Status refresh(const db::Connection& conn) {
  const std::string path = db_path(conn.raw());
  {
    std::shared_lock lk(g_index_mu);
    if (path.empty() || g_cached.path != path) return {};
  }
  QN_TRY(auto kept, live_tags(conn));
  return {};
}

}  // namespace qn::tag_aggregates

// ---- The three aggregate reads of the chunk store ----

namespace qn {

namespace {

using tag_aggregates::LiveTags;
namespace statements = tag_aggregate_statements;

// The images of the index whose ids a statement of the persona (?1) gives, each once, in the
// statement's order.
Result<std::vector<uint32_t>> images_of(const db::Connection& conn, const LiveTags::Index& ix,
                                        const char* sql, const std::string& persona_id) {
  QN_TRY(auto stmt, conn.prepare(sql));
  QN_CHECK(stmt.bind(1, persona_id));
  std::vector<uint32_t> out;
  std::vector<bool> taken(ix.image_count());
  for (;;) {
    QN_TRY(bool more, stmt.step());
    if (!more) break;
    sqlite3_stmt* s = stmt.raw();
    if (sqlite3_column_type(s, 0) != SQLITE_TEXT) continue;  // never equal to a text id
    auto it = ix.image_by_id.find(tag_aggregates::column_view(s, 0));
    if (it == ix.image_by_id.end() || taken[it->second]) continue;
    taken[it->second] = true;
    out.push_back(it->second);
  }
  return out;
}

// Images of the index that the persona has a live mapping to.
Result<std::vector<uint32_t>> persona_images(const db::Connection& conn, const LiveTags::Index& ix,
                                             const std::string& persona_id) {
  return images_of(conn, ix,
                   "SELECT source_image_id FROM persona_source_image_mappings psim WHERE "
                   "psim.persona_id = ?1 AND psim.is_deleted = 0",
                   persona_id);
}

// The images in scope: the persona's, or every image with live chunks.
Result<std::vector<uint32_t>> scope_images(const db::Connection& conn, const LiveTags::Index& ix,
                                           const std::optional<std::string>& persona_id) {
  if (persona_id) return persona_images(conn, ix, *persona_id);
  std::vector<uint32_t> all(ix.image_count());
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

// Tag slots with a non-zero count, by count descending, then key.
std::vector<uint32_t> by_count(const LiveTags& live, const std::vector<uint32_t>& counts,
                               size_t limit = SIZE_MAX) {
  std::vector<uint32_t> ids;
  for (uint32_t t = 0; t < counts.size(); ++t) {
    if (counts[t]) ids.push_back(t);
  }
  auto before = [&](uint32_t a, uint32_t b) {
    return counts[a] != counts[b] ? counts[a] > counts[b] : live.key_rank(a) < live.key_rank(b);
  };
  if (limit < ids.size()) {
    std::partial_sort(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(limit), ids.end(), before);
    ids.resize(limit);
  } else {
    std::sort(ids.begin(), ids.end(), before);
  }
  return ids;
}

// The database's NOCASE order: ASCII letters folded, then bytes, then length.
int compare_nocase(std::string_view a, std::string_view b) {
  auto fold = [](char c) {
    auto u = static_cast<unsigned char>(c);
    return static_cast<unsigned char>(u >= 'A' && u <= 'Z' ? u + 32 : u);
  };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = fold(a[i]), y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Names of the live personas mapped to each image, as ids ranked in the export's name order,
// and the names by rank. nullopt when a name is stored as something other than text.
struct PersonaNames {
  std::vector<std::vector<uint32_t>> by_image;
  std::vector<std::string> by_rank;
};
Result<std::optional<PersonaNames>> persona_names(const db::Connection& conn,
                                                  const LiveTags::Index& ix) {
  QN_TRY(auto stmt, conn.prepare("SELECT DISTINCT m.source_image_id, p.name FROM "
                                 "persona_source_image_mappings m JOIN personas p ON p.id = "
                                 "m.persona_id AND COALESCE(p.is_deleted, 0) = 0 WHERE "
                                 "m.is_deleted = 0"));
  PersonaNames out;
  out.by_image.resize(ix.image_count());
  tag_aggregates::KeyIndex name_ids;
  std::vector<std::string> names;
  auto name_at = [&](uint32_t pos) -> std::string_view { return names[pos]; };
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (image, name id)
  for (;;) {
    QN_TRY(bool more, stmt.step());
    if (!more) break;
    sqlite3_stmt* s = stmt.raw();
    if (sqlite3_column_type(s, 0) != SQLITE_TEXT) continue;
    auto it = ix.image_by_id.find(tag_aggregates::column_view(s, 0));
    if (it == ix.image_by_id.end()) continue;
    if (sqlite3_column_type(s, 1) != SQLITE_TEXT) return std::optional<PersonaNames>();
    std::string_view name = tag_aggregates::column_view(s, 1);
    uint32_t id =
        tag_aggregates::intern(name_ids, name, names, name_at, [&] { return std::string(name); });
    pairs.emplace_back(it->second, id);
  }
  std::vector<uint32_t> order(names.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c = compare_nocase(names[a], names[b]);
    return c != 0 ? c < 0 : names[a] < names[b];
  });
  std::vector<uint32_t> rank(names.size());
  for (uint32_t r = 0; r < order.size(); ++r) {
    rank[order[r]] = r;
    out.by_rank.push_back(names[order[r]]);
  }
  for (auto [image, id] : pairs) out.by_image[image].push_back(rank[id]);
  return std::optional<PersonaNames>(std::move(out));
}

}  // namespace

Result<std::vector<TagCatalogEntry>> PromptChunkRepository::get_tag_catalog(
    const db::Connection& conn, const std::optional<std::string>& persona_id) {
  QN_TRY(auto live, tag_aggregates::live_tags(conn));
  if (!live->in_store_form()) return statements::tag_catalog(conn, persona_id);
  const LiveTags::Index& ix = live->index();
  std::vector<uint32_t> counts(ix.tag_count());
  if (persona_id) {
    QN_TRY(auto images, persona_images(conn, ix, *persona_id));
    for (uint32_t image : images)
      ix.for_each_chunk_tag(image, [&](uint32_t, uint32_t t) { ++counts[t]; });
  } else {
    for (uint32_t t = 0; t < counts.size(); ++t) counts[t] = ix.tags[t].chunk_count;
  }
  test_hooks::reach(tag_aggregates::READ_POINT);
  std::vector<TagCatalogEntry> out;
  for (uint32_t t : by_count(*live, counts)) {
    const auto& tag = ix.tags[t];
    out.push_back({tag.tag_key, tag.tag_en, tag.category, static_cast<int32_t>(counts[t])});
  }
  return out;
}

Result<std::vector<TagCatalogEntry>> PromptChunkRepository::get_persona_tag_frequencies(
    const db::Connection& conn, const std::string& persona_id) {
  QN_TRY(auto live, tag_aggregates::live_tags(conn));
  if (!live->in_store_form()) return statements::persona_tag_frequencies(conn, persona_id);
  const LiveTags::Index& ix = live->index();
  // The persona's live images in the order of its chunk list; an image's chunks are in order
  // in the index.
  QN_TRY(auto images,
         images_of(conn, ix,
                   "SELECT si.id FROM source_images si JOIN persona_source_image_mappings psim ON "
                   "psim.source_image_id = si.id WHERE psim.persona_id = ?1 AND psim.is_deleted "
                   "= 0 AND si.is_deleted = 0 ORDER BY si.created_at ASC, si.rowid ASC",
                   persona_id));
  std::vector<uint32_t> counts(ix.tag_count());
  std::vector<uint32_t> casing(ix.tag_count()), category(ix.tag_count());
  std::vector<uint32_t> met;  // tags in order of their first chunk
  for (uint32_t image : images) {
    for (uint32_t c : ix.image_chunks[image]) {
      for (const auto& [t, tag_casing, at] : ix.chunks[c].tags) {
        if (counts[t]++ > 0) continue;
        casing[t] = tag_casing;
        category[t] = ix.chunks[c].category;
        met.push_back(t);
      }
    }
  }
  test_hooks::reach(tag_aggregates::READ_POINT);
  std::vector<TagCatalogEntry> out;
  out.reserve(met.size());
  for (uint32_t t : met) {
    out.push_back({ix.tags[t].tag_key, ix.casings[casing[t]], ix.categories[category[t]],
                   static_cast<int32_t>(counts[t])});
  }
  statements::sort_in_page_order(out);
  return out;
}

Result<std::vector<CooccurringTagEntry>> PromptChunkRepository::get_cooccurring_tags(
    const db::Connection& conn, const std::string& tag_key,
    const std::optional<std::string>& persona_id, uint32_t limit) {
  QN_TRY(auto live, tag_aggregates::live_tags(conn));
  if (!live->in_store_form()) {
    return statements::cooccurring_tags(conn, tag_key, persona_id, limit);
  }
  const LiveTags::Index& ix = live->index();
  std::vector<CooccurringTagEntry> out;
  const tag_aggregates::LiveTag* found = live->find(tag_key);
  if (!found) return out;
  const auto selected_tag = static_cast<uint32_t>(found - live->slots().data());

  std::vector<uint32_t> counts;
  if (persona_id) {
    QN_TRY(auto images, persona_images(conn, ix, *persona_id));
    std::vector<bool> in_scope(ix.image_count());
    for (uint32_t image : images) in_scope[image] = true;
    counts = ix.count_cooccurring(selected_tag, &in_scope);
  } else {
    counts = ix.cooccurring(selected_tag);
  }
  const int64_t total = counts[selected_tag];
  if (total == 0) return out;
  counts[selected_tag] = 0;
  test_hooks::reach(tag_aggregates::READ_POINT);
  for (uint32_t t : by_count(*live, counts, limit)) {
    const auto& tag = ix.tags[t];
    out.push_back({tag.tag_key, tag.tag_en, tag.category, static_cast<int32_t>(counts[t]),
                   statements::whole_percent(counts[t], total)});
  }
  return out;
}

Result<std::vector<TagInsightsExportRow>> PromptChunkRepository::get_tag_insights_export(
    const db::Connection& conn, const std::optional<std::string>& persona_id) {
  QN_TRY(auto live, tag_aggregates::live_tags(conn));
  if (!live->in_store_form()) return statements::tag_insights_export(conn, persona_id);
  const LiveTags::Index& ix = live->index();
  QN_TRY(auto names, persona_names(conn, ix));
  if (!names) return statements::tag_insights_export(conn, persona_id);
  QN_TRY(auto images, scope_images(conn, ix, persona_id));

  std::vector<uint32_t> counts(ix.tag_count()), first(ix.tag_count(), UINT32_MAX),
      last(ix.tag_count(), 0), counted_for(ix.tag_count(), UINT32_MAX);
  std::vector<std::vector<uint32_t>> tag_names(ix.tag_count());
  for (uint32_t image : images) {
    const auto& image_names = names->by_image[image];
    ix.for_each_chunk_tag(image, [&](uint32_t chunk, uint32_t t) {
      ++counts[t];
      first[t] = std::min(first[t], ix.chunks[chunk].time);
      last[t] = std::max(last[t], ix.chunks[chunk].time);
      if (image_names.empty() || counted_for[t] == image) return;
      counted_for[t] = image;
      tag_names[t].insert(tag_names[t].end(), image_names.begin(), image_names.end());
    });
  }
  test_hooks::reach(tag_aggregates::READ_POINT);
  std::vector<TagInsightsExportRow> out;
  for (uint32_t t : by_count(*live, counts)) {
    const auto& tag = ix.tags[t];
    TagInsightsExportRow row{tag.tag_key,
                             tag.tag_en,
                             tag.category,
                             static_cast<int32_t>(counts[t]),
                             live->time(first[t]).bytes,
                             live->time(last[t]).bytes,
                             {}};
    auto& ranks = tag_names[t];
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    for (uint32_t r : ranks) row.persona_names.push_back(names->by_rank[r]);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace qn
