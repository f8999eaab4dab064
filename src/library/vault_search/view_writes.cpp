// Following the writes: after each commit the change watch queues the touched rowids of the
// watched tables, and the next search reads those rows back into the view, and moves the kept
// phrases by the chunk rows, before it answers.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

#include "db/change_watch.h"
#include "db/connection.h"
#include "library/vault_search/detail/view_data.h"

namespace qn::vault_view {

namespace {

using Data = View::Data;
using db::change_watch::Change;
using db::change_watch::Table;

// Committed changes not yet read back, for the database the view stands for.
struct Queue {
  std::mutex mu;
  std::string path;
  std::vector<Change> changes;
  bool overflow = false;
  // Chunk and full-text rows, for the kept phrases.
  std::vector<Change> chunk_changes;
  bool chunk_overflow = false;
};
// Never destroyed, as are the view and its lock (view_build.cpp): a build on a detached thread
// may still run while the process exits.
Queue& g_queue = *new Queue;
constexpr size_t MOST_QUEUED = 200'000;

// Queues one commit's rows for the view's database; too many, and the next search starts over.
void enqueue(sqlite3* db, std::vector<Change> Queue::*list, bool Queue::*overflowed,
             const std::vector<Change>& changes, bool overflow) {
  const std::string path = db_path(db);
  std::lock_guard lk(g_queue.mu);
  if (path != g_queue.path) return;
  auto& queued = g_queue.*list;
  if (overflow || queued.size() + changes.size() > MOST_QUEUED) {
    g_queue.*overflowed = true;
    queued.clear();
    return;
  }
  queued.insert(queued.end(), changes.begin(), changes.end());
}

void on_committed(sqlite3* db, const std::vector<Change>& changes, bool overflow) {
  enqueue(db, &Queue::changes, &Queue::overflow, changes, overflow);
}

void on_chunks_committed(sqlite3* db, const std::vector<Change>& changes, bool overflow) {
  enqueue(db, &Queue::chunk_changes, &Queue::chunk_overflow, changes, overflow);
}

std::once_flag g_listening;

// Moves the kept phrases by the chunk writes queued since: each written full-text row is
// tested against each phrase again (the full-text index itself decides, restricted to those
// rowids), and each written chunk row read again for its image and liveness. A phrase that
// cannot be followed is dropped; the next search asks the full-text index for it afresh.
Status follow_phrases(const db::Connection& conn, Data& d) {
  std::vector<Change> changes;
  bool overflow;
  {
    std::lock_guard lk(g_queue.mu);
    changes.swap(g_queue.chunk_changes);
    overflow = g_queue.chunk_overflow;
    g_queue.chunk_overflow = false;
  }
  std::lock_guard lk(d.phrases_mu);
  if (d.phrases.empty() || (changes.empty() && !overflow)) return {};
  if (overflow) {
    d.phrases.clear();
    return {};
  }
  std::vector<int64_t> rows;
  std::vector<int64_t> texts;
  for (const Change& c : changes) (c.table == Table::ChunkTexts ? texts : rows).push_back(c.rowid);
  for (auto* list : {&rows, &texts}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  // A full-text row changes with its chunk row: read every rowid either names.
  std::vector<int64_t> all;
  std::set_union(rows.begin(), rows.end(), texts.begin(), texts.end(), std::back_inserter(all));
  std::vector<uint32_t> slot_of_row(all.size(), NONE);
  {
    QN_TRY(auto chunk, conn.prepare("SELECT source_image_id, is_deleted FROM prompt_chunks WHERE "
                                    "rowid = ?1"));
    for (size_t i = 0; i < all.size(); ++i) {
      chunk.reset();
      QN_CHECK(chunk.bind(1, all[i]));
      QN_TRY(bool found, chunk.step());
      if (!found || !zero(chunk.raw(), 1)) continue;
      // A live chunk naming its image by a value other than text: the statements answer.
      if (!is_text(chunk.raw(), 0)) {
        d.phrases.clear();
        return {};
      }
      slot_of_row[i] = d.image_slot(column_text(chunk.raw(), 0));
    }
  }
  auto slot_of = [&](int64_t rowid) {
    return slot_of_row[std::lower_bound(all.begin(), all.end(), rowid) - all.begin()];
  };
  QN_TRY(auto match, conn.prepare("SELECT rowid FROM prompt_chunks_fts WHERE prompt_chunks_fts "
                                  "MATCH ?1 AND rowid BETWEEN ?2 AND ?3"));
  std::vector<int64_t> matched;
  for (auto p = d.phrases.begin(); p != d.phrases.end();) {
    // Nearby rowids (a save's new chunks) are tested in one range.
    matched.clear();
    bool failed = false;
    for (size_t i = 0; i < texts.size() && !failed;) {
      size_t j = i;
      while (j + 1 < texts.size() && texts[j + 1] - texts[j] <= 64) ++j;
      match.reset();
      failed = !match.bind(1, p->phrase).ok() || !match.bind(2, texts[i]).ok() ||
               !match.bind(3, texts[j]).ok();
      while (!failed) {
        auto more = match.step();
        if (!more.ok()) failed = true;
        if (failed || !*more) break;
        matched.push_back(sqlite3_column_int64(match.raw(), 0));
      }
      i = j + 1;
    }
    if (failed) {
      p = d.phrases.erase(p);
      continue;
    }
    std::sort(matched.begin(), matched.end());
    for (int64_t rowid : texts) {
      p->set(rowid, std::binary_search(matched.begin(), matched.end(), rowid), slot_of(rowid));
    }
    for (int64_t rowid : rows) {
      if (!std::binary_search(texts.begin(), texts.end(), rowid) && p->has(rowid)) {
        p->set(rowid, true, slot_of(rowid));
      }
    }
    ++p;
  }
  return {};
}

// Reads back each queued row as it stands now. False when the queue asks for a rebuild.
Result<bool> drain(const db::Connection& conn, Data& d) {
  std::vector<Change> changes;
  {
    std::lock_guard lk(g_queue.mu);
    if (g_queue.overflow) return false;
    changes.swap(g_queue.changes);
  }
  if (changes.empty()) return true;
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.table != b.table ? a.table < b.table : a.rowid < b.rowid;
  });
  changes.erase(std::unique(changes.begin(), changes.end(),
                            [](const Change& a, const Change& b) {
                              return a.table == b.table && a.rowid == b.rowid;
                            }),
                changes.end());
  QN_TRY(auto image, conn.prepare(std::string("SELECT ") + IMAGE_COLUMNS +
                                  " FROM source_images WHERE rowid = ?1"));
  QN_TRY(auto mapping, conn.prepare(std::string("SELECT ") + MAPPING_COLUMNS +
                                    " FROM persona_source_image_mappings WHERE rowid = ?1"));
  // Rows past the highest the view had seen: a watched write among them raises that mark, so
  // rows an unwatched writer added beside them would pass the later check unseen. They are
  // counted against the table.
  const int64_t image_mark = d.max_image_row;
  const int64_t mapping_mark = d.max_mapping_row;
  int64_t images_past = 0;
  int64_t mappings_past = 0;
  for (const Change& c : changes) {
    db::Statement& stmt = c.table == Table::SourceImages ? image : mapping;
    stmt.reset();
    QN_CHECK(stmt.bind(1, c.rowid));
    QN_TRY(bool found, stmt.step());
    sqlite3_stmt* s = found ? stmt.raw() : nullptr;
    if (c.table == Table::SourceImages) {
      images_past += c.rowid > image_mark;
      d.place_image(c.rowid, s, 0);
    } else {
      mappings_past += c.rowid > mapping_mark;
      d.place_mapping(c.rowid, s, 0);
    }
  }
  if (images_past > 0) {
    QN_TRY(int64_t rows, conn.query_i64("SELECT count(*) FROM source_images WHERE rowid > " +
                                        std::to_string(image_mark)));
    if (rows > images_past) return false;
  }
  if (mappings_past > 0) {
    QN_TRY(int64_t rows,
           conn.query_i64("SELECT count(*) FROM persona_source_image_mappings WHERE rowid > " +
                          std::to_string(mapping_mark)));
    if (rows > mappings_past) return false;
  }
  return true;
}

// The highest rowids of both tables: a row the view has not seen, written by no watched
// connection or on a file replaced under the same path, shows here.
Result<std::pair<int64_t, int64_t>> newest_rows(const db::Connection& conn) {
  QN_TRY(auto stmt, conn.prepare("SELECT (SELECT ifnull(max(rowid), 0) FROM source_images), "
                                 "(SELECT ifnull(max(rowid), 0) FROM "
                                 "persona_source_image_mappings)"));
  QN_TRY(bool row, stmt.step());
  if (!row) return std::pair<int64_t, int64_t>{0, 0};
  return std::pair<int64_t, int64_t>(sqlite3_column_int64(stmt.raw(), 0),
                                     sqlite3_column_int64(stmt.raw(), 1));
}

}  // namespace

Result<bool> follow(const db::Connection& conn, Data& d) {
  // A commit's report arrives just after it: wait a little for one before rebuilding.
  for (int attempt = 0; attempt < 5; ++attempt) {
    QN_TRY(bool drained, drain(conn, d));
    if (!drained) return false;
    QN_CHECK(follow_phrases(conn, d));
    QN_TRY(int64_t schema, conn.query_i64("PRAGMA schema_version"));
    if (schema != d.schema_version) return false;
    QN_TRY(auto newest, newest_rows(conn));
    if (newest.first == d.max_image_row && newest.second == d.max_mapping_row) return true;
    // A newest row gone (a hard delete, or another file at the same path): read afresh.
    if (newest.first < d.max_image_row || newest.second < d.max_mapping_row) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void follow_commits_of(const std::string& path) {
  std::lock_guard lk(g_queue.mu);
  g_queue.path = path;
  g_queue.changes.clear();
  g_queue.overflow = false;
  g_queue.chunk_changes.clear();
  g_queue.chunk_overflow = false;
}

void listen_for_commits() {
  std::call_once(g_listening, [] {
    db::change_watch::set_listener(&on_committed);
    db::change_watch::set_chunk_listener(&on_chunks_committed);
  });
}

}  // namespace qn::vault_view
