// Building the index from one consistent read, and handing it to reads: kept for the program's
// database and rebuilt when a write could not be followed, or built for one read alone.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "db/connection.h"
#include "db/transaction.h"
#include "library/tag_index/detail/index_cache.h"

namespace qn::tag_index {

std::atomic<uint64_t> g_seq{0};
std::atomic<uint64_t> g_builds{0};
std::shared_mutex g_index_mu;
Cached g_cached;
std::atomic<bool> g_stale{false};
std::atomic<bool> g_following{false};
uint64_t g_applied_seq = 0;
thread_local int t_handles = 0;
std::atomic<int> g_in_flight{0};

namespace {

// The newest chunk row, tombstones included: a commit the index has not followed yet shows
// here as a row it does not know, and a database file replaced under the same path as one
// that went back.
Result<int64_t> newest_chunk_row(const db::Connection& conn) {
  QN_TRY(auto stmt, conn.prepare("SELECT COALESCE(MAX(rowid), -1) FROM prompt_chunks"));
  QN_TRY(auto rows, db::collect_rows(stmt, [](const db::Row& row) { return row.i64(0); }));
  return rows.empty() ? int64_t{-1} : rows.front();
}

}  // namespace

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
    for (uint32_t slot : order) {
      const StoredTime& t = interned[slot];
      if (t.type != StoredTime::Type::Null &&
          (ix->times.size() == 1 || compare_times(ix->times.back(), t) != 0)) {
        ix->times.push_back(t);
      }
      rank_of[slot] =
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
    // One chunk's rows, gathered and then given to it at once.
    std::vector<Index::Chunk::Row> rows;
    auto hand_over = [&] {
      if (current != Index::NONE) ix->chunks[current].add_tags(rows);
      rows.clear();
    };
    for (bool first = true;; first = false) {
      QN_TRY(bool more, stmt.step());
      if (!more) break;
      sqlite3_stmt* s = stmt.raw();
      std::string_view chunk_id = column_view(s, 0);
      if (first || chunk_id != current_id) {
        hand_over();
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
      rows.push_back({t, casing, 0});
    }
    hand_over();
  }
  // Some room to grow: a full vector would be moved whole, under the index's lock, by the
  // first chunk a write adds.
  ix->chunks.shrink_to_fit();
  ix->chunks.reserve(ix->chunks.size() + ix->chunks.size() / 16 + 1024);
  // Each tag's chunk list at its size: grown by doubling, the lists would hold a third more.
  {
    std::vector<uint32_t> rows(ix->tag_count());
    for (const auto& chunk : ix->chunks) {
      for (const auto& row : chunk.tags()) ++rows[row.tag];
    }
    for (uint32_t t = 0; t < rows.size(); ++t) ix->tag_state[t].chunks.reserve(rows[t]);
  }
  for (uint32_t c = 0; c < ix->chunks.size(); ++c) ix->add_chunk(c, false);
  for (auto& list : ix->image_chunks) {
    std::sort(list.begin(), list.end(), [&](uint32_t a, uint32_t b) { return ix->older(a, b); });
  }
  ix->settle();
  return ix;
}

namespace {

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

uint64_t index_builds() { return g_builds.load(); }

Result<std::shared_ptr<const LiveTags>> live_tags(const db::Connection& conn) {
  // Inside a transaction the connection may see rows the index does not, or miss some it
  // has; a thread that holds a handle cannot wait for a rebuild. Such a read gets an index of
  // its own.
  if (conn.in_transaction()) return own_index(conn);
  const std::string path = db_path(conn.raw());
  // Not following the writes, the index cannot tell what changed since it was built: each
  // read builds it afresh.
  if (!g_following.load()) g_stale = true;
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
        // One statement reads one snapshot: no transaction of its own, whose BEGIN and COMMIT
        // would be parsed again on every read.
        QN_TRY(int64_t newest, newest_chunk_row(conn));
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
  if (conn.in_transaction() || t_handles > 0 || !g_following.load()) {
    return std::shared_ptr<const LiveTags>();
  }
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
    if (path.empty() || g_cached.path != path || !g_following.load()) return {};
  }
  QN_TRY(auto kept, live_tags(conn));
  return {};
}

}  // namespace qn::tag_index
