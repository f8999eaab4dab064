// What the chunk store tells of its writes. Every statement that changes prompt_chunks or
// chunk_tags names, on the same connection, what it changed, to the one listener registered
// here: the in-memory tag index (library/tag_index) while the app's state lives. The store owns
// this interface so that it includes nothing of the services above it; with no listener every
// call below does nothing, and named_writes answers 0.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace qn::chunk_writes {

// A chunk as the calling transaction has just written it, live: its tag rows are `tags` (key,
// casing), every value text.
struct WrittenChunk {
  std::string id;
  int64_t rowid = 0;
  std::string source_image_id, category, created_at;
  std::vector<std::pair<std::string, std::string>> tags;
};

// What follows the writes. Its calls come from any thread that writes chunks, on the writing
// connection, so it keeps what it is told per connection itself.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void note_chunk_write(const db::Connection& conn) = 0;
  virtual void note_chunk_changed(const db::Connection& conn, const std::string& chunk_id) = 0;
  virtual void note_image_chunks_changed(const db::Connection& conn,
                                         const std::string& source_image_id) = 0;
  virtual uint64_t named_writes(const db::Connection& conn) = 0;
  virtual void note_image_chunks_replaced(const db::Connection& conn,
                                          const std::string& source_image_id,
                                          std::vector<WrittenChunk> chunks,
                                          uint64_t named_before) = 0;
};

// Registers the one listener, replacing any other; it must outlive every call made while it is
// registered. Register it before any connection writes chunks: a transaction open at that moment
// has named nothing of its earlier writes.
void set_listener(Listener* listener);
// Unregisters `listener` when it is the one registered.
void clear_listener(const Listener* listener);

// A chunk write the listener does not follow: the next read rebuilds it (and again after the
// commit, when inside a transaction).
void note_chunk_write(const db::Connection& conn);
// A write of this chunk's row or tag rows.
void note_chunk_changed(const db::Connection& conn, const std::string& chunk_id);
// A write of any chunks of this image.
void note_image_chunks_changed(const db::Connection& conn, const std::string& source_image_id);

// How many chunk writes the connection's open transaction has named so far (0 outside one).
uint64_t named_writes(const db::Connection& conn);
// The writes named since `named_before` (a reading of named_writes) left the image with exactly
// these live chunks. When every write a transaction names is described this way, the index lays
// the chunks in after the commit as given instead of reading them back; otherwise, after a
// rollback, or when a later commit has been applied first, it reads them back as usual. Not
// under a savepoint that may be rolled back to: that undoes writes without a rollback.
void note_image_chunks_replaced(const db::Connection& conn, const std::string& source_image_id,
                                std::vector<WrittenChunk> chunks, uint64_t named_before);

}  // namespace qn::chunk_writes
