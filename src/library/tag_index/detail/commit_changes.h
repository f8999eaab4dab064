// What one commit changed in the chunk store, as the index follows it (writes.cpp): the writes
// a connection named, the chunks read back from the database (change_reads.cpp) or laid in as
// written, and how they are applied to the index (change_apply.cpp). Internal to
// library/tag_index.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "library/tag_index/detail/index_cache.h"
#include "repositories/chunk_writes.h"

namespace qn::tag_index {

// ---- Following the writes ----
//
// A chunk write names the chunk or the image whose chunks it changed. Outside a transaction
// the change is applied at once; inside one it waits, per connection, for the commit (the
// change watch's after-commit point, with the write lock released), then reads the named
// chunks back and applies them. Applying reads each chunk as it stands now, so applying twice,
// or after a rollback, changes nothing.

struct Pending {
  std::set<std::string> chunks, images;
  bool unknown = false;  // a write the index cannot follow: rebuild
  bool armed = false;
  // Writes named, and how many of them the image replacements below describe: when all are,
  // the index lays in what the transaction wrote without reading it back.
  uint64_t named = 0, described = 0;
  std::vector<std::pair<std::string, std::vector<chunk_writes::WrittenChunk>>>
      replaced;              // in write order
  bool rolled_back = false;  // what was described may never have been
  // Taken at each named write, while the write holds the database's write lock: commits are
  // in this order.
  uint64_t seq = 0;
};

// A chunk as the database holds it once a write has committed, read before the index's lock
// is taken, so that readers wait only for the change itself to be laid in.
struct ChunkRead {
  std::string id;
  bool found = false;  // a row with this id exists, live or not
  bool live = false;
  int64_t rowid = 0;
  std::string image, category;  // as the database reads them as text
  bool image_is_text = false;
  bool row_in_store_form = true;  // image, category and created_at all text
  std::string time_key;
  StoredTime time;
  struct Tag {
    std::string key, en;
    bool in_store_form = true;
  };
  std::vector<Tag> tags;
};

// What a commit changed, read from the database: every chunk it named, every chunk of the
// images it named (those live now and those the index holds for them).
struct Prepared {
  std::vector<ChunkRead> chunks;
  std::set<std::string> images;
};

bool read_changes(sqlite3* db, const Pending& p, const std::set<std::string>& indexed,
                  Prepared& out);

// Lays a commit's changes into the index, under its exclusive lock. False when one cannot be
// followed: the caller drops the index.
bool apply_changes(Index& ix, const Prepared& pr);

// A commit's changes as its image replacements wrote them: every chunk the index holds for
// each image gone, the chunks written in their place, in the order read_changes gives.
bool described_whole(const Pending& p);

// The written chunks as reads, per replacement: built before the index's lock is taken.
std::vector<std::vector<ChunkRead>> written_reads(const Pending& p);

// The commit as its replacements wrote it, against the index as it stands (under its lock).
Prepared as_written(const Index& ix, const Pending& p, std::vector<std::vector<ChunkRead>> written);

}  // namespace qn::tag_index
