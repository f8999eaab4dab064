// The chunk filters of the vault search: the images that the tag filter and the full-text part
// of the text filter admit, from the tag index when it models the library's values and from
// the chunk and full-text rows otherwise; and the statement helpers the search shares with
// them. Internal to library/vault_search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "library/tag_index/tag_index.h"
#include "library/vault_search/vault_view.h"
#include "models/source_image.h"

namespace qn::vault_search {

// The image ids met while resolving the chunk filters, each numbered once, so that a set of
// images is one flag per number.
class ImageNumbers {
 public:
  uint32_t number(std::string_view id) {
    auto it = numbers_.find(id);
    if (it != numbers_.end()) return it->second;
    const std::string& kept = ids_.emplace_back(id);
    auto n = static_cast<uint32_t>(ids_.size() - 1);
    numbers_.emplace(kept, n);
    return n;
  }
  std::optional<uint32_t> find(std::string_view id) const {
    auto it = numbers_.find(id);
    if (it == numbers_.end()) return std::nullopt;
    return it->second;
  }
  const std::deque<std::string>& ids() const { return ids_; }

 private:
  std::deque<std::string> ids_;  // a deque keeps each text where the views point
  std::unordered_map<std::string_view, uint32_t> numbers_;
};

struct ImageFlags {
  std::vector<uint8_t> on;
  void set(uint32_t n) {
    if (n >= on.size()) on.resize(n + 1, 0);
    on[n] = 1;
  }
  bool has(uint32_t n) const { return n < on.size() && on[n]; }
};

// A text column's value; none for any other storage class, which can never equal a text id.
std::optional<std::string_view> text_value(const db::Row& row, int col);
Status bind_texts(db::Statement& stmt, const std::vector<std::string>& values, int first = 1);
std::string placeholders(size_t n);
Result<int64_t> count_of(const db::Connection& conn, const std::string& sql,
                         const std::vector<std::string>& values);
// The query as one full-text phrase: its words in sequence, no character acting as syntax.
std::string fts_phrase(std::string_view q);
// Each full-text row the phrase matches, by its rowid (the chunk's own).
Status for_each_phrase_rowid(const db::Connection& conn, const std::string& phrase,
                             const std::function<Status(int64_t)>& fn);

// The images that the tag filter and the full-text part of the text filter admit.
struct ChunkFilters {
  std::vector<std::string> keys;  // the wanted tag keys, each once, in the order given
  bool any = false;               // OR: one key is enough; otherwise every key is needed
  bool unreachable = false;       // a key given twice in AND mode: nothing can match
  std::optional<std::string> phrase;

  ImageNumbers images;
  std::vector<ImageFlags> by_key;  // per wanted key, the images with a live chunk holding it
  ImageFlags by_phrase;            // images with a live chunk whose text holds the phrase

  bool wants_tags() const { return !keys.empty() && !unreachable; }

  uint32_t key_position(std::string_view key) const {
    return static_cast<uint32_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
  }

  bool tagged(std::string_view id) const {
    if (!wants_tags()) return false;
    auto n = images.find(id);
    if (!n) return false;
    auto holds = [&](const ImageFlags& flags) { return flags.has(*n); };
    return any ? std::any_of(by_key.begin(), by_key.end(), holds)
               : std::all_of(by_key.begin(), by_key.end(), holds);
  }

  // The images the tag filter, or the full-text part of the text filter, admits; none when
  // there are more than `most` of them.
  std::optional<std::vector<std::string>> few_tagged(size_t most) const {
    return few([&](const std::string& id) { return tagged(id); }, most);
  }
  std::optional<std::vector<std::string>> few_phrased(size_t most) const {
    return few([&](const std::string& id) { return phrased(id); }, most);
  }
  template <typename Admits>
  std::optional<std::vector<std::string>> few(Admits&& admits, size_t most) const {
    std::vector<std::string> out;
    for (const auto& id : images.ids()) {
      if (!admits(id)) continue;
      if (out.size() == most) return std::nullopt;
      out.push_back(id);
    }
    return out;
  }

  bool phrased(std::string_view id) const {
    auto n = images.find(id);
    return n && by_phrase.has(*n);
  }
};

// The images each filter admits, by image id, read for the statements' path.
Result<ChunkFilters> chunk_filters(const db::Connection& conn, const VaultSearchInput& input,
                                   const std::optional<std::string>& query);

// The same filters as flags by the view's slots: from the tag index by its own image numbers
// when `live` is given, else from `chunks` by image id. `tagged` is sized to the view when the
// tag filter is asked and `phrased` when the text filter is; each stays empty otherwise.
Status flag_view_slots(const db::Connection& conn, const VaultSearchInput& input,
                       const std::optional<std::string>& query,
                       const std::shared_ptr<const tag_index::LiveTags>& live,
                       const std::optional<ChunkFilters>& chunks, const vault_view::View& view,
                       std::vector<uint8_t>& tagged, std::vector<uint8_t>& phrased);

}  // namespace qn::vault_search
