// The least the start-up needs until the usage log lands with its repository: one pass over
// the token-usage table on a detached thread.
#include "token_usage_pruning.h"

#include <cstdio>
#include <string>
#include <thread>

namespace qn {

namespace {
Result<int64_t> prune_once(const db::DbPool& pool) {
  QN_TRY(auto conn, pool.get());
  QN_CHECK(conn->exec("DELETE FROM token_usage_logs WHERE created_at < datetime('now', '-" +
                      std::to_string(TOKEN_USAGE_RETENTION_DAYS) + " days')"));
  return conn->changes();
}
}  // namespace

void start_token_usage_pruning(const db::DbPool& pool) {
  // A thread that cannot start ends the process (std::system_error is not caught).
  std::thread([pool] {
    auto removed = prune_once(pool);
    if (!removed.ok()) {
      std::fprintf(stderr, "maintenance: could not prune old token usage records: %s\n",
                   removed.error().text().c_str());
    } else if (*removed > 0) {
      std::fprintf(stderr, "maintenance: removed %lld token usage record(s) older than %d days\n",
                   static_cast<long long>(*removed), TOKEN_USAGE_RETENTION_DAYS);
    }
  }).detach();
}

}  // namespace qn
