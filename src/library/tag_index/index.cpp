#include "library/tag_index/detail/index.h"

namespace qn::tag_index {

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
    for (const auto& row : ix.chunks[c].tags()) {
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
}  // namespace qn::tag_index
