// The tag index's building blocks: stored values in the database's order, and the compact hash
// and intern tables its layout (index.h) is made of. Internal to library/tag_index.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/tag_index/tag_index.h"

namespace qn::tag_index {

// ---- Stored values in the database's order ----

inline StoredTime read_time(sqlite3_stmt* s, int col) {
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

inline int type_class(StoredTime::Type t) {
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
inline int compare_times(const StoredTime& a, const StoredTime& b) {
  int ca = type_class(a.type);
  int cb = type_class(b.type);
  if (ca != cb) return ca < cb ? -1 : 1;
  if (ca == 0) return 0;
  if (ca == 1) {
    if (a.type == StoredTime::Type::Integer && b.type == StoredTime::Type::Integer) {
      return a.integer < b.integer ? -1 : a.integer > b.integer;
    }
    long double x = a.type == StoredTime::Type::Integer ? static_cast<double>(a.integer) : a.real;
    long double y = b.type == StoredTime::Type::Integer ? static_cast<double>(b.integer) : b.real;
    return x < y ? -1 : x > y;
  }
  int c = a.bytes.compare(b.bytes);
  return c < 0 ? -1 : c > 0;
}

inline std::string_view column_view(sqlite3_stmt* s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, col))};
}

inline bool is_text(sqlite3_stmt* s, int col) { return sqlite3_column_type(s, col) == SQLITE_TEXT; }

// The key under which a column's time is interned while reading: its type and its bytes.
inline void time_key(sqlite3_stmt* s, int col, std::string& out) {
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

inline uint32_t intern_text(TextMap& map, std::vector<std::string>& list, std::string_view text) {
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

inline int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

inline std::optional<PackedId> pack_id(std::string_view id) {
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

inline std::string unpack_id(const PackedId& id) {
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

inline uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// Slot numbers by a key the caller compares, linear probing at most three quarters full,
// removal by shifting the probe run back. Each entry keeps 32 bits of its hash beside the
// slot. (At most half full would double the table at some sizes, 268 MB for two tables at
// five million chunks; at three quarters a probe still mostly stays in one cache line.)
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
    if ((count_ + 1) * 4 > entries_.size() * 3) grow();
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
}  // namespace qn::tag_index
