// Following the chunk store's writes as its listener (repositories/chunk_writes.h): each
// commit's named chunks read back, or laid in as written, and applied under the index's
// exclusive lock.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include "db/change_watch.h"
#include "db/connection.h"
#include "library/tag_index/detail/commit_changes.h"
#include "repositories/chunk_writes.h"

namespace qn::tag_index {

using chunk_writes::WrittenChunk;

namespace {

std::mutex g_pending_mu;
std::unordered_map<sqlite3*, Pending> g_pending;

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
