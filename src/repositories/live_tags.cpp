#include "repositories/live_tags.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace qn {

StoredTime StoredTime::read(sqlite3_stmt* stmt, int col) {
  StoredTime t;
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
      t.kind = Kind::Integer;
      t.integer = sqlite3_column_int64(stmt, col);
      break;
    case SQLITE_FLOAT:
      t.kind = Kind::Real;
      t.real = sqlite3_column_double(stmt, col);
      break;
    default:
      t.kind = Kind::Text;
      t.text.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                    static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
  }
  return t;
}

int StoredTime::compare(const StoredTime& o) const {
  auto order = [](Kind k) { return k == Kind::Null ? 0 : k == Kind::Text ? 2 : 1; };
  if (order(kind) != order(o.kind)) return order(kind) < order(o.kind) ? -1 : 1;
  if (kind == Kind::Integer && o.kind == Kind::Integer) {
    return integer < o.integer ? -1 : integer > o.integer ? 1 : 0;
  }
  if (kind == Kind::Integer || kind == Kind::Real) {
    long double a = kind == Kind::Integer ? integer : real;
    long double b = o.kind == Kind::Integer ? o.integer : o.real;
    return a < b ? -1 : a > b ? 1 : 0;
  }
  return text.compare(o.text);
}

namespace {

// Text keys to positions in a list, by open addressing: the probes stay in a compact table
// where a node-based map would chase a pointer per lookup, which is most of the cost of
// grouping a million tag rows.
class TextIndex {
 public:
  static constexpr uint32_t NONE = UINT32_MAX;
  // The position whose key (key_of(position)) is `key`, or NONE.
  template <typename KeyOf>
  uint32_t find(std::string_view key, size_t hash, const KeyOf& key_of) const {
    if (slots_.empty()) return NONE;
    for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].pos == NONE) return NONE;
      if (slots_[i].hash == hash && key_of(slots_[i].pos) == key) return slots_[i].pos;
    }
  }
  void add(size_t hash, uint32_t pos) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(1024, slots_.size() * 2));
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
  void rehash(size_t size) {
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

std::string_view column_view(sqlite3_stmt* stmt, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return {p ? p : "", static_cast<size_t>(sqlite3_column_bytes(stmt, col))};
}

}  // namespace

// The database would sort every tag row to group them; two plain scans and a hash join in
// memory give the same rows several times faster.
Result<std::vector<LiveTag>> list_live_tags(const db::Connection& conn) {
  struct Chunk {
    std::string id;
    StoredTime created_at;
    int64_t rowid;
  };
  std::vector<Chunk> chunks;
  TextIndex chunk_index;
  auto chunk_id_at = [&](uint32_t pos) -> std::string_view { return chunks[pos].id; };
  {
    QN_TRY(auto stmt, conn.prepare("SELECT id, created_at, rowid FROM prompt_chunks "
                                   "WHERE is_deleted = 0 AND id IS NOT NULL"));
    for (;;) {
      QN_TRY(bool more, stmt.step());
      if (!more) break;
      sqlite3_stmt* s = stmt.raw();
      std::string_view id = column_view(s, 0);
      size_t hash = std::hash<std::string_view>{}(id);
      if (chunk_index.find(id, hash, chunk_id_at) != TextIndex::NONE) continue;
      chunk_index.add(hash, static_cast<uint32_t>(chunks.size()));
      chunks.push_back({std::string(id), StoredTime::read(s, 1), sqlite3_column_int64(s, 2)});
    }
  }
  std::vector<LiveTag> tags;
  TextIndex tag_index;
  auto tag_key_at = [&](uint32_t pos) -> std::string_view { return tags[pos].tag_key; };
  // The rows come in key order, so one chunk's rows are consecutive: look each chunk up once.
  std::string current_id;
  const Chunk* current = nullptr;
  QN_TRY(auto stmt, conn.prepare("SELECT chunk_id, tag_key, tag_en FROM chunk_tags"));
  for (bool first = true;; first = false) {
    QN_TRY(bool more, stmt.step());
    if (!more) break;
    sqlite3_stmt* s = stmt.raw();
    std::string_view chunk_id = column_view(s, 0);
    if (first || chunk_id != current_id) {
      current_id.assign(chunk_id);
      uint32_t pos =
          chunk_index.find(chunk_id, std::hash<std::string_view>{}(chunk_id), chunk_id_at);
      current = pos == TextIndex::NONE ? nullptr : &chunks[pos];
    }
    if (!current) continue;
    std::string_view key = column_view(s, 1);
    std::string_view casing = column_view(s, 2);
    size_t hash = std::hash<std::string_view>{}(key);
    uint32_t pos = tag_index.find(key, hash, tag_key_at);
    if (pos == TextIndex::NONE) {
      tag_index.add(hash, static_cast<uint32_t>(tags.size()));
      tags.push_back({std::string(key), std::string(casing), current->created_at, current->rowid});
      continue;
    }
    LiveTag& tag = tags[pos];
    if (casing < tag.tag_en) tag.tag_en.assign(casing);
    if (current->created_at.kind != StoredTime::Kind::Null &&
        current->created_at.compare(tag.seen_at) > 0) {
      tag.seen_at = current->created_at;
    }
    tag.seen_rowid = std::max(tag.seen_rowid, current->rowid);
  }
  std::sort(tags.begin(), tags.end(), [](const LiveTag& a, const LiveTag& b) {
    if (int c = a.seen_at.compare(b.seen_at)) return c > 0;
    if (a.seen_rowid != b.seen_rowid) return a.seen_rowid > b.seen_rowid;
    return a.tag_key < b.tag_key;
  });
  return tags;
}

}  // namespace qn
