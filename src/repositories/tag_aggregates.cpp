#include "repositories/tag_aggregates.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "repositories/prompt_chunk_repository.h"
#include "repositories/tag_aggregate_statements.h"

namespace qn::tag_aggregates {

namespace {

// ---- The write count ----

std::atomic<uint64_t> g_chunk_writes{0};

// A write inside a transaction is counted at once and again after its commit: the first keeps
// readers off the old index, the second off an index rebuilt before the commit was visible.
// SQLite calls a connection's WAL hook after each commit, once the write lock is released; it
// is the hook that runs the connection's automatic checkpoint, so ours stands in for it once
// and then puts it back. Its argument's address marks the hook as ours.
char g_hook_marker;
std::mutex g_armed_mu;
std::unordered_map<sqlite3*, int> g_armed;  // connection -> its automatic checkpoint, in pages

constexpr int SQLITE_DEFAULT_CHECKPOINT_PAGES = 1000;

int count_after_commit(void*, sqlite3* db, const char* schema, int frames) {
  int pages = SQLITE_DEFAULT_CHECKPOINT_PAGES;
  {
    std::lock_guard lk(g_armed_mu);
    if (auto it = g_armed.find(db); it != g_armed.end()) {
      pages = it->second;
      g_armed.erase(it);
    }
  }
  g_chunk_writes.fetch_add(1);
  sqlite3_wal_autocheckpoint(db, pages);
  if (pages > 0 && frames >= pages) sqlite3_wal_checkpoint(db, schema);
  return SQLITE_OK;
}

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

// Many short texts in one buffer, each found by its position.
class TextArena {
 public:
  void add(std::string_view text) {
    bytes_ += text;
    ends_.push_back(bytes_.size());
  }
  std::string_view operator[](uint32_t pos) const {
    size_t begin = pos ? ends_[pos - 1] : 0;
    return std::string_view(bytes_).substr(begin, ends_[pos] - begin);
  }

 private:
  std::string bytes_;
  std::vector<size_t> ends_;
};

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

}  // namespace

// ---- The index ----

struct LiveTags::Index {
  std::vector<LiveTag> tags;  // by key; a tag's id is its position
  std::unordered_map<std::string_view, uint32_t> tag_by_key;
  std::vector<StoredTime> times;  // by rank; rank 0 is NULL
  bool store_form = true;
  bool keys_store_form = true;  // chunk ids, tag keys and casings; implies nothing of the rest

  std::vector<std::string> categories;  // chunk categories by id
  std::vector<std::string> casings;     // every distinct tag_en of a tag row, by id

  // Images with live chunks, and their live chunks, grouped by image; an image's chunks
  // oldest first (created_at, then row id), as the chunk lists order them.
  std::vector<std::string> image_ids;
  std::unordered_map<std::string_view, uint32_t> image_by_id;
  std::vector<uint32_t> image_chunk_start;  // chunks of image i: [start[i], start[i + 1])
  std::vector<uint32_t> chunk_image;
  std::vector<uint32_t> chunk_time;       // rank of created_at
  std::vector<uint32_t> chunk_category;   // id into categories
  std::vector<uint32_t> chunk_tag_start;  // tag ids of chunk c: chunk_tag_ids[start[c]..]
  std::vector<uint32_t> chunk_tag_ids;
  std::vector<uint32_t> chunk_tag_casings;  // beside chunk_tag_ids: that row's casing id
  std::vector<uint32_t> tag_chunk_start;    // chunks carrying tag t: tag_chunks[start[t]..]
  std::vector<uint32_t> tag_chunks;

  uint32_t image_count() const { return static_cast<uint32_t>(image_ids.size()); }
  uint32_t tag_count() const { return static_cast<uint32_t>(tags.size()); }

  template <typename F>
  void for_each_chunk_tag(uint32_t image, F&& f) const {
    for (uint32_t c = image_chunk_start[image]; c < image_chunk_start[image + 1]; ++c) {
      for (uint32_t i = chunk_tag_start[c]; i < chunk_tag_start[c + 1]; ++i) f(c, chunk_tag_ids[i]);
    }
  }
};

LiveTags::LiveTags(std::unique_ptr<Index> index) : index_(std::move(index)) {}
LiveTags::~LiveTags() = default;
const std::vector<LiveTag>& LiveTags::tags() const { return index_->tags; }
const StoredTime& LiveTags::time(uint32_t rank) const { return index_->times.at(rank); }
bool LiveTags::in_store_form() const { return index_->store_form; }
bool LiveTags::keys_in_store_form() const { return index_->keys_store_form; }

const LiveTag* LiveTags::find(std::string_view tag_key) const {
  auto it = index_->tag_by_key.find(tag_key);
  return it == index_->tag_by_key.end() ? nullptr : &index_->tags[it->second];
}

namespace {

// Reads every live chunk, then every tag row, and lays them out for the aggregate reads.
Result<std::unique_ptr<LiveTags::Index>> build_index(const db::Connection& conn) {
  auto ix = std::make_unique<LiveTags::Index>();

  struct Chunk {
    int64_t rowid;
    uint32_t image;
    uint32_t category;
    uint32_t time;  // interned; a rank once the times are sorted
  };
  std::vector<Chunk> chunks;
  TextArena chunk_ids;
  std::vector<std::string>& categories = ix->categories;
  std::vector<std::string> time_keys;
  std::vector<StoredTime> interned_times;
  KeyIndex chunk_by_id, image_by_id, category_by_text, time_by_key;
  auto in = [](const std::vector<std::string>& list) {
    return [&list](uint32_t pos) -> std::string_view { return list[pos]; };
  };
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
      Chunk c{sqlite3_column_int64(s, 0), 0, 0, 0};
      c.image = intern(image_by_id, column_view(s, 2), ix->image_ids, in(ix->image_ids),
                       [&] { return std::string(column_view(s, 2)); });
      c.category = intern(category_by_text, column_view(s, 3), categories, in(categories),
                          [&] { return std::string(column_view(s, 3)); });
      time_key(s, 4, key);
      c.time = intern(time_by_key, key, time_keys, in(time_keys), [&] {
        interned_times.push_back(read_time(s, 4));
        return key;
      });
      // Ids are unique: the key of the table.
      std::string_view id = column_view(s, 1);
      chunk_by_id.add(std::hash<std::string_view>{}(id), static_cast<uint32_t>(chunks.size()));
      chunk_ids.add(id);
      chunks.push_back(c);
    }
  }

  // Times to ranks: NULL is rank 0 whether or not a chunk has it; equal values share a rank.
  {
    std::vector<uint32_t> order(interned_times.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return compare_times(interned_times[a], interned_times[b]) < 0;
    });
    std::vector<uint32_t> rank_of(interned_times.size());
    ix->times.emplace_back();
    for (uint32_t i = 0; i < order.size(); ++i) {
      const StoredTime& t = interned_times[order[i]];
      if (t.type != StoredTime::Type::Null &&
          (ix->times.size() == 1 || compare_times(ix->times.back(), t) != 0)) {
        ix->times.push_back(t);
      }
      rank_of[order[i]] =
          t.type == StoredTime::Type::Null ? 0 : static_cast<uint32_t>(ix->times.size() - 1);
    }
    for (Chunk& c : chunks) c.time = rank_of[c.time];
  }

  // Tag rows of live chunks. Rows come in key order, chunk id first, so one chunk's rows are
  // consecutive and each chunk is looked up once.
  // What every row updates is kept apart from the texts, in compact arrays that stay in cache.
  struct Tally {
    uint32_t count;
    uint32_t first_chunk;  // the earliest chunk by (created_at, rowid), NULLs first
    uint32_t first_time;   // and its time and row id
    int64_t first_rowid;
    uint32_t first_seen, last_seen;
    int64_t newest_rowid;
  };
  std::vector<Tally> tallies;
  std::vector<std::string> keys, first_casings, smallest_casings;
  KeyIndex tally_by_key, casing_by_text;
  struct Pair {
    uint32_t chunk, tally, casing;
  };
  std::vector<Pair> pairs;
  pairs.reserve(chunks.size() * 8);
  {
    QN_TRY(auto stmt, conn.prepare("SELECT chunk_id, tag_key, tag_en FROM chunk_tags"));
    std::string current_id;
    uint32_t current = UINT32_MAX;
    for (bool first = true;; first = false) {
      QN_TRY(bool more, stmt.step());
      if (!more) break;
      sqlite3_stmt* s = stmt.raw();
      std::string_view chunk_id = column_view(s, 0);
      if (first || chunk_id != current_id) {
        current_id.assign(chunk_id);
        current = chunk_by_id.find(chunk_id, std::hash<std::string_view>{}(chunk_id),
                                   [&](uint32_t pos) { return chunk_ids[pos]; });
        // A blob never equals a text id, whatever its bytes.
        if (current != UINT32_MAX && !is_text(s, 0)) ix->store_form = ix->keys_store_form = false;
      }
      if (current == UINT32_MAX) continue;
      if (!is_text(s, 1) || !is_text(s, 2)) ix->store_form = ix->keys_store_form = false;
      const Chunk& chunk = chunks[current];
      std::string_view key = column_view(s, 1), casing = column_view(s, 2);
      const auto known = static_cast<uint32_t>(keys.size());
      uint32_t t = intern(tally_by_key, key, keys, in(keys), [&] {
        first_casings.emplace_back(casing);
        smallest_casings.emplace_back(casing);
        tallies.push_back(
            {0, current, chunk.time, chunk.rowid, chunk.time, chunk.time, chunk.rowid});
        return std::string(key);
      });
      const uint32_t casing_id = intern(casing_by_text, casing, ix->casings, in(ix->casings),
                                        [&] { return std::string(casing); });
      pairs.push_back({current, t, casing_id});
      Tally& tally = tallies[t];
      ++tally.count;
      if (t == known) continue;  // new: all set from this chunk
      if (chunk.time < tally.first_time ||
          (chunk.time == tally.first_time && chunk.rowid < tally.first_rowid)) {
        tally.first_chunk = current;
        tally.first_time = chunk.time;
        tally.first_rowid = chunk.rowid;
        first_casings[t].assign(casing);
      }
      if (casing < smallest_casings[t]) smallest_casings[t].assign(casing);
      if (chunk.time != 0 && (tally.first_seen == 0 || chunk.time < tally.first_seen)) {
        tally.first_seen = chunk.time;
      }
      tally.last_seen = std::max(tally.last_seen, chunk.time);
      tally.newest_rowid = std::max(tally.newest_rowid, chunk.rowid);
    }
  }

  // Tags by key.
  std::vector<uint32_t> tag_order(tallies.size());
  for (uint32_t i = 0; i < tag_order.size(); ++i) tag_order[i] = i;
  std::sort(tag_order.begin(), tag_order.end(),
            [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
  std::vector<uint32_t> tag_id(tallies.size());
  ix->tags.reserve(tallies.size());
  for (uint32_t id = 0; id < tag_order.size(); ++id) {
    const uint32_t t = tag_order[id];
    const Tally& tally = tallies[t];
    ix->tags.push_back({std::move(keys[t]), std::move(first_casings[t]),
                        categories[chunks[tally.first_chunk].category],
                        std::move(smallest_casings[t]), tally.count, tally.first_seen,
                        tally.last_seen, tally.newest_rowid});
    tag_id[t] = id;
  }
  for (uint32_t id = 0; id < ix->tags.size(); ++id)
    ix->tag_by_key.emplace(ix->tags[id].tag_key, id);
  for (uint32_t i = 0; i < ix->image_ids.size(); ++i) ix->image_by_id.emplace(ix->image_ids[i], i);

  // Chunks grouped by image, oldest first within one, then each chunk's tags and each tag's
  // chunks.
  const auto images = static_cast<uint32_t>(ix->image_ids.size());
  ix->image_chunk_start.assign(images + 1, 0);
  for (const Chunk& c : chunks) ++ix->image_chunk_start[c.image + 1];
  for (uint32_t i = 0; i < images; ++i) ix->image_chunk_start[i + 1] += ix->image_chunk_start[i];
  std::vector<uint32_t> chunk_pos(chunks.size());
  {
    std::vector<uint32_t> order(chunks.size());
    for (uint32_t c = 0; c < order.size(); ++c) order[c] = c;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const Chunk &x = chunks[a], &y = chunks[b];
      if (x.image != y.image) return x.image < y.image;
      return x.time != y.time ? x.time < y.time : x.rowid < y.rowid;
    });
    ix->chunk_image.resize(chunks.size());
    ix->chunk_time.resize(chunks.size());
    ix->chunk_category.resize(chunks.size());
    for (uint32_t pos = 0; pos < order.size(); ++pos) {
      const Chunk& c = chunks[order[pos]];
      chunk_pos[order[pos]] = pos;
      ix->chunk_image[pos] = c.image;
      ix->chunk_time[pos] = c.time;
      ix->chunk_category[pos] = c.category;
    }
  }
  auto lay_out = [&](std::vector<uint32_t>& start, std::vector<uint32_t>& items, size_t groups,
                     auto group_of, auto item_of) {
    start.assign(groups + 1, 0);
    for (const auto& p : pairs) ++start[group_of(p) + 1];
    for (size_t g = 0; g < groups; ++g) start[g + 1] += start[g];
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    items.resize(pairs.size());
    for (const auto& p : pairs) items[next[group_of(p)]++] = item_of(p);
  };
  auto chunk_of = [&](const Pair& p) { return chunk_pos[p.chunk]; };
  auto tag_of = [&](const Pair& p) { return tag_id[p.tally]; };
  lay_out(ix->chunk_tag_start, ix->chunk_tag_ids, chunks.size(), chunk_of, tag_of);
  lay_out(ix->chunk_tag_start, ix->chunk_tag_casings, chunks.size(), chunk_of,
          [](const Pair& p) { return p.casing; });
  lay_out(ix->tag_chunk_start, ix->tag_chunks, ix->tags.size(), tag_of, chunk_of);
  return ix;
}

// ---- The cache ----

struct Cached {
  std::shared_ptr<const LiveTags> tags;
  std::string path;
  uint64_t writes = 0;
  int64_t newest_chunk = 0;
};
std::mutex g_cache_mu;  // one check-and-build at a time
Cached g_cached;

// Also told apart by the newest chunk row: a database file replaced under the same path
// (the local-data reset) starts its rows again.
Result<int64_t> newest_chunk_row(const db::Connection& conn) {
  QN_TRY(auto stmt, conn.prepare("SELECT COALESCE(MAX(rowid), -1) FROM prompt_chunks"));
  QN_TRY(auto rows, db::collect_rows(stmt, [](const db::Row& row) { return row.i64(0); }));
  return rows.empty() ? int64_t{-1} : rows.front();
}

std::mutex g_pause_mu;
std::function<void()> g_pause;

void pause_for_tests() {
  std::function<void()> pause;
  {
    std::lock_guard lk(g_pause_mu);
    pause = g_pause;
  }
  if (pause) pause();
}

}  // namespace

void note_chunk_write(const db::Connection& conn) {
  g_chunk_writes.fetch_add(1);
  if (!conn.in_transaction()) return;
  // The previous hook is SQLite's automatic checkpoint, whose argument is its page count
  // (none when it is off), unless it is ours already.
  void* previous = sqlite3_wal_hook(conn.raw(), &count_after_commit, &g_hook_marker);
  if (previous != &g_hook_marker) {
    std::lock_guard lk(g_armed_mu);
    g_armed[conn.raw()] = static_cast<int>(reinterpret_cast<intptr_t>(previous));
  }
}

uint64_t chunk_write_count() { return g_chunk_writes.load(); }

Result<std::shared_ptr<const LiveTags>> live_tags(const db::Connection& conn) {
  std::lock_guard lk(g_cache_mu);
  const bool keep = !conn.in_transaction();
  // Read before the read transaction begins: a write that the transaction does not see has
  // not finished counting yet.
  const uint64_t writes = g_chunk_writes.load();
  std::optional<db::Transaction> tx;
  if (keep) {
    QN_TRY(auto t, db::Transaction::begin(conn, db::Transaction::Mode::Deferred));
    tx.emplace(std::move(t));
  }
  QN_TRY(int64_t newest, newest_chunk_row(conn));
  const char* file = sqlite3_db_filename(conn.raw(), "main");
  std::string path = file ? file : "";
  if (g_cached.tags && g_cached.writes == writes && g_cached.path == path &&
      g_cached.newest_chunk == newest && !path.empty()) {
    return g_cached.tags;
  }
  QN_TRY(auto index, build_index(conn));
  auto tags = std::make_shared<const LiveTags>(std::move(index));
  if (tx) QN_CHECK(tx->commit());
  if (keep && !path.empty()) g_cached = {tags, std::move(path), writes, newest};
  return std::shared_ptr<const LiveTags>(std::move(tags));
}

void set_read_pause_for_testing(std::function<void()> pause) {
  std::lock_guard lk(g_pause_mu);
  g_pause = std::move(pause);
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

// Tag ids with a non-zero count, by count descending, then key (the id order).
std::vector<uint32_t> by_count(const std::vector<uint32_t>& counts, size_t limit = SIZE_MAX) {
  std::vector<uint32_t> ids;
  for (uint32_t t = 0; t < counts.size(); ++t) {
    if (counts[t]) ids.push_back(t);
  }
  auto before = [&](uint32_t a, uint32_t b) {
    return counts[a] != counts[b] ? counts[a] > counts[b] : a < b;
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
  tag_aggregates::pause_for_tests();
  std::vector<TagCatalogEntry> out;
  for (uint32_t t : by_count(counts)) {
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
    for (uint32_t c = ix.image_chunk_start[image]; c < ix.image_chunk_start[image + 1]; ++c) {
      for (uint32_t i = ix.chunk_tag_start[c]; i < ix.chunk_tag_start[c + 1]; ++i) {
        const uint32_t t = ix.chunk_tag_ids[i];
        if (counts[t]++ > 0) continue;
        casing[t] = ix.chunk_tag_casings[i];
        category[t] = ix.chunk_category[c];
        met.push_back(t);
      }
    }
  }
  tag_aggregates::pause_for_tests();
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
  auto found = ix.tag_by_key.find(tag_key);
  if (found == ix.tag_by_key.end()) return out;
  const uint32_t selected_tag = found->second;

  // The images in scope carrying the tag.
  std::vector<bool> in_scope;
  if (persona_id) {
    QN_TRY(auto images, persona_images(conn, ix, *persona_id));
    in_scope.resize(ix.image_count());
    for (uint32_t image : images) in_scope[image] = true;
  }
  std::vector<uint32_t> selected;
  std::vector<bool> taken(ix.image_count());
  for (uint32_t i = ix.tag_chunk_start[selected_tag]; i < ix.tag_chunk_start[selected_tag + 1];
       ++i) {
    uint32_t image = ix.chunk_image[ix.tag_chunks[i]];
    if (taken[image] || (persona_id && !in_scope[image])) continue;
    taken[image] = true;
    selected.push_back(image);
  }
  const auto total = static_cast<int64_t>(selected.size());
  if (total == 0) return out;

  // Every live chunk of a selected image counts, each image once per tag.
  std::vector<uint32_t> counts(ix.tag_count());
  std::vector<uint32_t> counted_for(ix.tag_count(), UINT32_MAX);
  for (uint32_t image : selected) {
    ix.for_each_chunk_tag(image, [&](uint32_t, uint32_t t) {
      if (counted_for[t] == image) return;
      counted_for[t] = image;
      ++counts[t];
    });
  }
  counts[selected_tag] = 0;
  tag_aggregates::pause_for_tests();
  for (uint32_t t : by_count(counts, limit)) {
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
      first[t] = std::min(first[t], ix.chunk_time[chunk]);
      last[t] = std::max(last[t], ix.chunk_time[chunk]);
      if (image_names.empty() || counted_for[t] == image) return;
      counted_for[t] = image;
      tag_names[t].insert(tag_names[t].end(), image_names.begin(), image_names.end());
    });
  }
  tag_aggregates::pause_for_tests();
  std::vector<TagInsightsExportRow> out;
  for (uint32_t t : by_count(counts)) {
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
