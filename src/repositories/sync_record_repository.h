// The upload checkpoints: one row per provider and remote path, overwritten whole on every
// write. Every failure is a database error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/sqlite.h"
#include "models/sync_record.h"

namespace qn {

class SyncRecordRepository {
 public:
  // The provider's checkpoints in byte order of the path.
  static Result<std::vector<SyncRecord>> list(const db::Connection& conn,
                                              const std::string& provider);
  // Answers how many checkpoints there were.
  static Result<uint64_t> delete_for_provider(const db::Connection& conn,
                                              const std::string& provider);
  // Inserts, or replaces every value of the checkpoint of the same provider and path; the
  // upload time is the database's clock either way.
  static Status upsert(const db::Connection& conn, const SyncRecord& record);
  // One row of the seven checkpoint columns.
  static Result<SyncRecord> map_row(const db::Row& row);
};

}  // namespace qn
