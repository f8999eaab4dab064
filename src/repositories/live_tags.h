// The tags on live chunks, each with the aggregates the translation lists are ordered by:
// one grouping of every tag row with its chunk. Computing it reads every tag row of the
// library; a per-tag cache kept until the next chunk write can serve the same list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "error.h"

namespace qn {

// A stored time (created_at, updated_at) as the database holds it, compared as the database
// compares values: NULL first, then numbers by value, then texts by their bytes.
struct StoredTime {
  enum class Kind { Null, Integer, Real, Text };
  Kind kind = Kind::Null;
  int64_t integer = 0;
  double real = 0;
  std::string text;

  // The value of a result column; a blob is read as text.
  static StoredTime read(sqlite3_stmt* stmt, int col);
  // Negative, zero or positive as this value sorts before, with or after `o`.
  int compare(const StoredTime& o) const;
  bool operator==(const StoredTime&) const = default;
};

struct LiveTag {
  std::string tag_key;
  std::string tag_en;      // the smallest of its casings on live chunks, in byte order
  StoredTime seen_at;      // the newest created_at of its live chunks (NULLs aside)
  int64_t seen_rowid = 0;  // the highest row id of those chunks
  bool operator==(const LiveTag&) const = default;
};

// Every tag key on at least one live chunk, newest first: by seen_at, then seen_rowid, both
// descending, then by key.
Result<std::vector<LiveTag>> list_live_tags(const db::Connection& conn);

}  // namespace qn
