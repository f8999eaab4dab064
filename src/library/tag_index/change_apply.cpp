// A commit's changes laid into the index: every old place of its chunks gone, then the chunks
// as read, oldest first, with the kept co-occurrence counts following the images they touch.
#include <algorithm>
#include <map>
#include <mutex>

#include "library/tag_index/detail/commit_changes.h"

namespace qn::tag_index {

namespace {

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

}  // namespace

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

}  // namespace qn::tag_index
