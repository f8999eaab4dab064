// A commit's named chunks read back from the database once it has committed, or taken as its
// image replacements wrote them.
#include <sqlite3.h>

#include <algorithm>
#include <map>

#include "library/tag_index/detail/commit_changes.h"

namespace qn::tag_index {

using chunk_writes::WrittenChunk;

namespace {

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

}  // namespace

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

bool described_whole(const Pending& p) {
  return !p.unknown && !p.rolled_back && !p.replaced.empty() && p.described == p.named;
}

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

}  // namespace qn::tag_index
