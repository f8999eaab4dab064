// What every live tag key of the library adds up to, kept in memory and following the writes.
//
// One index of the live chunks and their tag rows serves the tag catalogue, the co-occurring
// tags, the insights export and the translation store's backlog and status list, so none of
// them has to group a million tag rows per call. It is the only cache of tag aggregates in the
// program; the database stays the only truth and nothing of the index is stored.
//
// Writers: every statement that changes prompt_chunks or chunk_tags names what it changed on
// the same connection to the chunk store's listener (repositories/chunk_writes.h), which the
// index is while a FollowingChunkWrites lives (writes.cpp): note_chunk_changed() a chunk,
// note_image_chunks_changed() the chunks of an image. Once the transaction commits (at once
// outside one), the index reads those chunks back, holding no lock, and then applies them under
// its own exclusive lock; a transaction whose every chunk write was an image replacement it was
// told of (note_image_chunks_replaced) is laid in as written, with nothing read back. The chunk
// store's write helper does it for the store's own operations (create, update, deletes, append,
// the synced upsert, and so the image delete that goes through them). A path that changes those
// tables in any other way (a run of synced merges, a bulk statement, replacing the database
// file) calls note_chunk_write(), after which the next read rebuilds the index.
//
// Readers: live_tags(conn) answers the index for the connection's database, building it from
// one consistent read at first use, after a write it could not follow, or for another file.
// The handle holds the index's shared lock while it lives, so keep it for one read only.
// tags() lists every key on a live chunk with what the per-tag groupings over
// "chunk_tags JOIN prompt_chunks WHERE is_deleted = 0" give: COUNT(*) is chunk_count,
// MIN(tag_en) smallest_tag_en, MIN/MAX(created_at) time(first_seen)/time(last_seen),
// MAX(rowid) newest_rowid, and the first chunk's casing and category. A reader that must
// reproduce how the database converts odd stored values checks in_store_form() first, or
// keys_in_store_form() when it reads times only through their ranks. The aggregate reads
// themselves are in reads.h.
//
// The parts: tables.h (stored values, hash and intern tables), index.h (the layout and its
// in-place changes), build.cpp (the build and the kept index), writes.cpp (following the
// writes), reads.cpp and translation_reads.cpp (the reads over it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"

namespace qn::tag_index {

// Makes the index the chunk store's listener while it lives: the app's state holds one from
// start-up to shutdown, and a test or benchmark that follows writes without it holds its own.
// They may overlap (a restart's new state before the old one goes): the index follows while
// any lives. Without one, the index learns of no write, so every read builds it afresh, and
// kept_live_tags() and refresh() find none kept.
class FollowingChunkWrites {
 public:
  FollowingChunkWrites();
  ~FollowingChunkWrites();
  FollowingChunkWrites(const FollowingChunkWrites&) = delete;
  FollowingChunkWrites& operator=(const FollowingChunkWrites&) = delete;
};

// How many times this process built the shared index from the database (not counting the
// private ones of a read inside a transaction).
uint64_t index_builds();

// How the applies of followed writes went, summed since the process started: the time each
// spent reading the changed chunks back (no lock held), waiting for the index's exclusive lock
// and holding it. The difference of two readings covers what happened between them.
struct ApplyTimes {
  uint64_t applies = 0;
  double total_ms = 0, read_ms = 0, wait_ms = 0, held_ms = 0;
  double held_max_ms = 0;  // the longest hold in the later reading's whole run
  ApplyTimes operator-(const ApplyTimes& before) const;
  double mean_ms() const { return applies ? total_ms / static_cast<double>(applies) : 0; }
  double mean_read_ms() const { return applies ? read_ms / static_cast<double>(applies) : 0; }
  double mean_wait_ms() const { return applies ? wait_ms / static_cast<double>(applies) : 0; }
  double mean_held_ms() const { return applies ? held_ms / static_cast<double>(applies) : 0; }
};
ApplyTimes apply_times();

// A chunk's created_at as stored. The store writes UTC text, but a synced row brings
// whatever it holds; values order as the database orders them (NULL, numbers, text, blobs).
struct StoredTime {
  enum class Type { Null, Integer, Real, Text, Blob };
  Type type = Type::Null;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // Text and Blob
};

// One tag key carried by at least one live chunk, over the whole library.
struct LiveTag {
  std::string tag_key;
  // Display casing and category of the first live chunk carrying the key: the earliest
  // created_at, then the lowest row id.
  std::string tag_en;
  std::string category;
  // The smallest of the key's casings in byte order.
  std::string smallest_tag_en;
  // Live chunks carrying the key.
  uint32_t chunk_count = 0;
  // Ranks into LiveTags::time() of the earliest and latest created_at (NULLs aside, as MIN and
  // MAX count them; rank 0, NULL, when every one is NULL). Ranks compare as the times do.
  uint32_t first_seen = 0;
  uint32_t last_seen = 0;
  // The highest row id of those chunks.
  int64_t newest_rowid = 0;
};

class LiveTags {
 public:
  struct Index;  // the per-image and per-chunk layout the aggregate reads walk
  explicit LiveTags(std::unique_ptr<Index> index);
  ~LiveTags();

  // Every live tag key, in byte order of the key (a copy).
  std::vector<LiveTag> tags() const;
  // Tags by slot, a number that stays while the index lives; a slot whose chunk_count is 0
  // holds no live key.
  const std::vector<LiveTag>& slots() const;
  // The slots of the live tags in byte order of the key, and a slot's place in that order.
  const std::vector<uint32_t>& order() const;
  uint32_t key_rank(uint32_t slot) const;
  // The live tag of exactly this key (an element of slots()), or nullptr.
  const LiveTag* find(std::string_view tag_key) const;
  // The stored time of a rank; rank 0 is NULL.
  const StoredTime& time(uint32_t rank) const;
  // True when every live chunk's created_at and category and every tag text is text, the form
  // the store writes. Otherwise a reader that must reproduce the database's own conversions
  // (a non-text value read as text fails) runs its statements instead.
  bool in_store_form() const;
  // True when every live chunk's id and every tag key and casing on a live chunk is text. The
  // keys, casings, counts, time ranks and row ids of tags() then equal the per-tag groupings
  // whatever the times and categories hold, so a reader that reads no time or category as text
  // needs only this.
  bool keys_in_store_form() const;

  // The vault search's view: calls `f` once with the id of each image that has a live chunk
  // carrying the key.
  void for_each_image_with(std::string_view tag_key,
                           const std::function<void(std::string_view)>& f) const;
  // The image of the live chunk with this rowid, or nullptr.
  const std::string* image_of_chunk_row(int64_t rowid) const;
  // The same by the index's image numbers, which stay while the index lives: numbers run
  // below image_count(); UINT32_MAX when no live chunk has the rowid.
  uint32_t image_count() const;
  const std::string& image_id(uint32_t image) const;
  uint32_t image_number_of_chunk_row(int64_t rowid) const;
  // Appends the image number of each live chunk carrying the key (an image once per chunk).
  void append_images_with(std::string_view tag_key, std::vector<uint32_t>& out) const;
  // The vault page's tags of one image: the casing of each key its live chunks carry, once,
  // the oldest chunk first (created_at, then rowid) and a chunk's rows in key order, as the
  // page's tag statement lists them. Appends nothing for an image without a live chunk.
  void append_image_tags(std::string_view image_id, std::vector<std::string>& out) const;

  const Index& index() const { return *index_; }
  Index& mutable_index() { return *index_; }

 private:
  std::unique_ptr<Index> index_;
};

// The index for the connection's database. On a connection inside a transaction, or on a
// thread that already holds a handle while the index must be rebuilt, the read gets an index
// of its own, built from what the connection sees.
Result<std::shared_ptr<const LiveTags>> live_tags(const db::Connection& conn);

// The index for the connection's database when one is kept for it, else null: never builds
// one, so a read that can answer without it (from its statements) does not wait for a build.
Result<std::shared_ptr<const LiveTags>> kept_live_tags(const db::Connection& conn);

// Builds the index again now, on the calling thread, when one is kept for the connection's
// database and a write it could not follow left it stale; nothing when none is kept (no read
// asked for one). A writer that leaves it stale on purpose (a sync bundle's merge) calls this
// after its commit, off the command thread, so that the window's next tag read there does not
// wait for the build.
Status refresh(const db::Connection& conn);

// Test point reached inside every aggregate read after its data is in hand and before it
// answers, so a test can hold a read in progress.
inline constexpr std::string_view READ_POINT = "tag_index.read";

}  // namespace qn::tag_index
