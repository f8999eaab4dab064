#include "app/token_usage_pruning.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "base/test_hooks.h"
#include "repositories/token_usage_repository.h"

namespace qn {

namespace {

// One whole line per write, so it never interleaves with other diagnostics.
void write_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void prune_token_usage(const db::DbPool& pool) {
  auto removed = [&]() -> Result<uint64_t> {
    QN_TRY(auto conn, pool.get());
    return TokenUsageRepository::prune_older_than(*conn, TOKEN_USAGE_RETENTION_DAYS);
  }();
  if (!removed) {
    write_line("maintenance: could not prune old token usage records: " + removed.error().text());
  } else if (*removed > 0) {
    write_line("maintenance: removed " + std::to_string(*removed) +
               " token usage record(s) older than " + std::to_string(TOKEN_USAGE_RETENTION_DAYS) +
               " days");
  }
}

void start_token_usage_pruning(const db::DbPool& pool) {
  try {
    // The thread keeps its own handle on the pool for its whole life.
    std::thread([pool] {
      prune_token_usage(pool);
      test_hooks::reach(PRUNED_POINT, pool.path());
    }).detach();
  } catch (const std::system_error& e) {
    write_line(std::string("Failed to setup app: could not start the token usage pruning "
                           "thread: ") +
               e.what());
    std::exit(1);
  }
}

}  // namespace qn
