// The one index kept for the program's database and what guards it, shared by its build and
// reads (build.cpp) and the writes that follow it (writes.cpp). Internal to library/tag_index.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "db/sqlite.h"
#include "library/tag_index/detail/index.h"

namespace qn::tag_index {

using Index = LiveTags::Index;

// Reads every live chunk, then every tag row, and lays them out for the aggregate reads.
Result<std::unique_ptr<Index>> build_index(const db::Connection& conn);

// Write order, taken at each named write (writes.cpp).
extern std::atomic<uint64_t> g_seq;
// Builds of the kept index.
extern std::atomic<uint64_t> g_builds;

// The index and what it stands for, behind the index's own lock: shared while a read uses
// it, exclusive while a change is applied or it is rebuilt. `stale` asks for a rebuild
// without the lock, for a writer that cannot wait for it.
struct Cached {
  std::shared_ptr<LiveTags> tags;
  std::string path;
  bool valid = false;
  uint64_t epoch = 0;  // counts the builds
};
extern std::shared_mutex g_index_mu;
extern Cached g_cached;
extern std::atomic<bool> g_stale;
// Whether the index is the chunk store's listener (FollowingChunkWrites): only then does it
// learn of the writes, and only then is an index kept from one read to the next.
extern std::atomic<bool> g_following;
// The newest write order the index stands for (under g_index_mu): that of the last applied
// commit, or of every write named before a build's snapshot. A commit laid in as written must
// come later than this; an older one is read back, as the database holds it now.
extern uint64_t g_applied_seq;
// Read handles this thread holds: it must not wait for the exclusive lock while it does.
extern thread_local int t_handles;

// Commits whose changes are named but not yet in the index. A read that finds rows the index
// does not know while one is on its way answers from the index as it stands: the commit's
// own thread applies it before its call returns.
extern std::atomic<int> g_in_flight;

inline std::string db_path(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  return file ? file : "";
}

}  // namespace qn::tag_index
