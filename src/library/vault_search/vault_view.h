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

namespace qn::db {
class DbPool;
}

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
  std::vector<uint32_t> slots_for(const void* owner, uint64_t generation, uint32_t count,
                                  const std::function<const std::string&(uint32_t)>& id_of) const;

  // A full-text phrase's matches, kept for a few phrases: each full-text rowid the phrase
  // matches, with the slot of its chunk's image (NONE while the chunk is not live). Every
  // chunk write moves them row by row (its full-text rows tested against the phrase again,
  // its chunk rows read again) before the next search. Sets `flags[slot]` for each image with
  // a live matching chunk; false when the phrase is not kept.
  bool phrase_flags(const std::string& phrase, std::vector<uint8_t>& flags) const;
  void keep_phrase(const std::string& phrase, std::vector<std::pair<int64_t, uint32_t>> rows) const;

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

// Builds the view of the pool's database on a thread of its own (at start-up), so that the
// first searches answer from their statements meanwhile instead of waiting for the build.
void start_build(const db::DbPool& pool);

}  // namespace qn::vault_view
