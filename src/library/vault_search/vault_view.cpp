// The vault view's reads: the order, the images and the look-ups by id, and the kept phrases
// and image numbers that searches leave with it.
#include "library/vault_search/vault_view.h"

#include <algorithm>
#include <mutex>

#include "library/vault_search/detail/view_data.h"

namespace qn::vault_view {

View::View(std::unique_ptr<Data> data) : data_(std::move(data)) {}
View::~View() = default;
const std::vector<uint32_t>& View::order() const { return data_->order; }
const Image& View::image(uint32_t slot) const { return data_->images[slot]; }
size_t View::slot_count() const { return data_->images.size(); }
uint32_t View::find_image(std::string_view id) const {
  auto it = data_->image_by_id.find(id);
  return it == data_->image_by_id.end() ? NONE : it->second;
}
uint32_t View::find_persona(std::string_view id) const {
  auto it = data_->persona_by_id.find(id);
  return it == data_->persona_by_id.end() ? NONE : it->second;
}
uint32_t View::find_subject(std::string_view type) const {
  auto it = data_->subject_by_type.find(type);
  return it == data_->subject_by_type.end() ? NONE : it->second;
}

bool View::phrase_flags(const std::string& phrase, std::vector<uint8_t>& flags) const {
  std::lock_guard lk(data_->phrases_mu);
  auto& kept = data_->phrases;
  auto it = std::find_if(kept.begin(), kept.end(),
                         [&](const Data::Phrase& p) { return p.phrase == phrase; });
  if (it == kept.end()) return false;
  const size_t n = std::min(flags.size(), it->live.size());
  for (size_t slot = 0; slot < n; ++slot) {
    if (it->live[slot] > 0) flags[slot] = 1;
  }
  std::rotate(it, it + 1, kept.end());
  return true;
}

void View::keep_phrase(const std::string& phrase,
                       std::vector<std::pair<int64_t, uint32_t>> rows) const {
  constexpr size_t KEPT = 8;
  Data::Phrase p{phrase, std::move(rows), {}};
  std::sort(p.rows.begin(), p.rows.end());
  for (const auto& [rowid, slot] : p.rows) p.count(slot, 1);
  std::lock_guard lk(data_->phrases_mu);
  auto& kept = data_->phrases;
  std::erase_if(kept, [&](const Data::Phrase& k) { return k.phrase == phrase; });
  if (kept.size() >= KEPT) kept.erase(kept.begin());
  kept.push_back(std::move(p));
}

std::vector<uint32_t> View::slots_for(
    const void* owner, uint64_t generation, uint32_t count,
    const std::function<const std::string&(uint32_t)>& id_of) const {
  const Data& d = *data_;
  std::lock_guard lk(d.numbers_mu);
  if (d.numbers_owner != owner || d.numbers_generation != generation) {
    d.numbers.clear();
    d.numbers_owner = owner;
    d.numbers_generation = generation;
  }
  if (d.numbers.size() < count) d.numbers.resize(count, NONE);
  for (uint32_t n = 0; n < count; ++n) {
    if (d.numbers[n] == NONE) d.numbers[n] = find_image(id_of(n));
  }
  return std::vector<uint32_t>(d.numbers.begin(), d.numbers.begin() + count);
}

}  // namespace qn::vault_view
