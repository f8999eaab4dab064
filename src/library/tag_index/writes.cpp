// Following the chunk store's writes as its listener (repositories/chunk_writes.h): each
// commit's named chunks read back, or laid in as written, and applied under the index's
// exclusive lock.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

#include "db/change_watch.h"
#include "db/connection.h"
#include "library/tag_index/kept.h"
#include "repositories/chunk_writes.h"

namespace qn::tag_index {

using chunk_writes::WrittenChunk;

namespace {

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

std::mutex g_pending_mu;
std::unordered_map<sqlite3*, Pending> g_pending;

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
  std::vector<Index::Chunk::Row> rows;
  rows.reserve(r.tags.size());
  for (const auto& tag : r.tags) {
    if (!tag.in_store_form) ix.store_form = ix.keys_store_form = false;
    const uint32_t t = ix.tag_slot(tag.key);
    const uint32_t casing = intern_text(ix.casing_by_text, ix.casings, tag.en);
    rows.push_back({t, casing, 0});
  }
  ix.chunks[c].add_tags(rows);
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

}  // namespace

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

// ---- Following what the chunk store names ----

namespace {

class Follower final : public chunk_writes::Listener {
 public:
  void note_chunk_write(const db::Connection& conn) override {
    g_stale = true;
    note(conn, [](Pending& p) { p.unknown = true; });
  }

  void note_chunk_changed(const db::Connection& conn, const std::string& chunk_id) override {
    note(conn, [&](Pending& p) { p.chunks.insert(chunk_id); });
  }

  void note_image_chunks_changed(const db::Connection& conn,
                                 const std::string& source_image_id) override {
    note(conn, [&](Pending& p) { p.images.insert(source_image_id); });
  }

  uint64_t named_writes(const db::Connection& conn) override {
    if (!conn.in_transaction()) return 0;
    std::lock_guard lk(g_pending_mu);
    auto it = g_pending.find(conn.raw());
    return it == g_pending.end() ? 0 : it->second.named;
  }

  void note_image_chunks_replaced(const db::Connection& conn, const std::string& source_image_id,
                                  std::vector<WrittenChunk> chunks,
                                  uint64_t named_before) override {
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
};

// Never destroyed: a detached job may still write chunks while the process exits.
Follower& follower() {
  static auto* const f = new Follower;
  return *f;
}

std::mutex g_followers_mu;
int g_followers = 0;

}  // namespace

// Under the index's exclusive lock, so that no build straddles the change: one that ran before
// is dropped, and one after it follows every write from its snapshot on.
FollowingChunkWrites::FollowingChunkWrites() {
  std::lock_guard lk(g_followers_mu);
  if (g_followers++ > 0) return;
  std::unique_lock index_lk(g_index_mu);
  chunk_writes::set_listener(&follower());
  g_following = true;
  g_stale = true;
}

FollowingChunkWrites::~FollowingChunkWrites() {
  std::lock_guard lk(g_followers_mu);
  if (--g_followers > 0) return;
  std::unique_lock index_lk(g_index_mu);
  chunk_writes::clear_listener(&follower());
  g_following = false;
  g_stale = true;
}

}  // namespace qn::tag_index
