// The live images in the vault search's order, kept in memory and following every write.
//
// The vault search counts and pages over every live image; reading them all for each page
// costs a pass over the table (and the Inbox a probe of the mappings per image). This view
// holds what the search tests image by image: liveness, created_at and id (the order), the
// subject type, the original name and the personas with a live mapping, with the live images
// sorted by (created_at DESC, id DESC). The database stays the only truth: nothing of it is
// stored, and a page's rows are read from the table.
//
// It follows the writes through the change watch (db/change_watch.h): after each commit the
// touched rowids of source_images and persona_source_image_mappings are queued, and the next
// search reads those rows back before it answers. A commit with too many rows, another
// database file, or rows it cannot place build the view again from one consistent read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::vault_view {

inline constexpr uint32_t NONE = UINT32_MAX;

struct Image {
  int64_t rowid = 0;  // 0: no row (an id only a mapping names)
  std::string id;
  std::string created_at;
  bool live = false;
  bool odd = false;         // a live row holding a value the search cannot compare here
  uint32_t subject = NONE;  // interned subject_type; NONE is NULL
  bool has_name = false;
  std::string name;
  std::vector<uint32_t> personas;  // interned persona ids of live mappings
};

class View {
 public:
  struct Data;
  explicit View(std::unique_ptr<Data> data);
  ~View();

  // Live images, newest first: created_at, then id, both descending in byte order.
  const std::vector<uint32_t>& order() const;
  const Image& image(uint32_t slot) const;
  // Slots run from 0 to slot_count() - 1; a slot whose image is not live holds no row.
  size_t slot_count() const;
  uint32_t find_image(std::string_view id) const;
  uint32_t find_persona(std::string_view id) const;
  uint32_t find_subject(std::string_view type) const;
  // The slots of another index's image numbers (the chunk index's), kept with the view while
  // that index stands (`owner` and `generation` name it): a number is looked up by its id
  // once, and again on each call while the view has no image of that id.
  // The slots a full-text phrase matched, kept while no commit changed the chunk tables
  // (`generation`, the change watch's chunk_generation() read before the phrase was).
  std::optional<std::vector<uint32_t>> phrase_slots(const std::string& phrase,
                                                    uint64_t generation) const;
  void keep_phrase_slots(const std::string& phrase, uint64_t generation,
                         std::vector<uint32_t> slots) const;
  std::vector<uint32_t> slots_for(const void* owner, uint64_t generation, uint32_t count,
                                  const std::function<const std::string&(uint32_t)>& id_of) const;

  Data& data() { return *data_; }
  const Data& data() const { return *data_; }

 private:
  std::unique_ptr<Data> data_;
};

// The view of the connection's database, up to date with every write committed before the
// call; the handle holds the view's shared lock, so keep it for one search. Null when the
// search must run its statements: inside a transaction (the connection may see rows the view
// does not), outside WAL mode (no commit is reported), or while a live row holds values the
// view does not model.
Result<std::shared_ptr<const View>> current(const db::Connection& conn);

// How many times this process built the view from the whole tables.
uint64_t builds();

}  // namespace qn::vault_view
